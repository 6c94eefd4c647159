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
    bool convertido = false;
    const qulonglong numero = texto.toULongLong(&convertido);
    // Too many digits for the conversion is still a whole number, and a large one.
    if (!convertido) {
        return limite_por_minuto_maximo;
    }
    return static_cast<int>(std::min<qulonglong>(numero, limite_por_minuto_maximo));
}

void escrever_limite_por_minuto(Config& cfg, int por_minuto)
{
    if (por_minuto != 0) {
        cfg[std::string { chaves::maximo_emails_por_minuto }] = std::to_string(por_minuto);
    }
}

} // namespace talonix
