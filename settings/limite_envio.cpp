#include "settings/limite_envio.h"

#include "settings/chaves.h"

#include <algorithm>
#include <string>

namespace talonix {

int ler_limite_por_minuto(const Config& cfg)
{
    const QString texto = valor(cfg, chaves::maximo_emails_por_minuto).trimmed();
    const bool so_digitos = !texto.isEmpty() && std::all_of(texto.cbegin(), texto.cend(), [](QChar c) {
        return c >= QLatin1Char('0') && c <= QLatin1Char('9');
    });
    if (!so_digitos) {
        return 0;
    }
    // Past the field's maximum (too many digits for the conversion included) it
    // is no value the dialog wrote: a hand-made 1000000 would otherwise lift the
    // provider's own limit.
    bool convertido = false;
    const qulonglong numero = texto.toULongLong(&convertido);
    if (!convertido || numero > qulonglong(limite_por_minuto_maximo)) {
        return 0;
    }
    return static_cast<int>(numero);
}

void escrever_limite_por_minuto(Config& cfg, int por_minuto)
{
    if (por_minuto != 0) {
        cfg[std::string { chaves::maximo_emails_por_minuto }] = std::to_string(por_minuto);
    }
}

} // namespace talonix
