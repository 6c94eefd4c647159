#include "batch/ritmo.h"

#include "settings/chaves.h"
#include "settings/limite_envio.h"

#include <array>
#include <utility>

namespace talonix {
namespace {

constexpr std::chrono::seconds minuto { 60 };

// Microsoft: "Exchange Online limits", sending limits: 30 messages a minute
// per mailbox. Google publishes only daily quotas (2,000 a day for a Workspace
// account, 500 for a free one); 60 a minute stays well clear of their pace.
constexpr std::array<std::pair<const char*, int>, 3> limites_conhecidos = { {
    { "smtp.office365.com", 30 },
    { "smtp-mail.outlook.com", 30 },
    { "smtp.gmail.com", 60 },
} };

} // namespace

int limite_efetivo(const Config& config)
{
    if (const int proprio = ler_limite_por_minuto(config); proprio > 0) {
        return proprio;
    }
    QString servidor = valor(config, chaves::servidor).trimmed();
    // "smtp.office365.com." is the same host, written as a full name.
    if (servidor.endsWith(u'.')) {
        servidor.chop(1);
    }
    for (const auto& [nome, limite] : limites_conhecidos) {
        if (servidor.compare(QLatin1String(nome), Qt::CaseInsensitive) == 0) {
            return limite;
        }
    }
    return 0;
}

Ritmo::Ritmo(int por_minuto)
    : por_minuto_(por_minuto)
{
}

std::chrono::steady_clock::duration Ritmo::espera(Relogio::Instante agora)
{
    // A start exactly a minute ago no longer counts.
    while (!inicios_.empty() && inicios_.front() <= agora - minuto) {
        inicios_.pop_front();
    }
    if (!limitado() || std::ssize(inicios_) < por_minuto_) {
        return {};
    }
    return inicios_.front() + minuto - agora;
}

void Ritmo::registar_inicio(Relogio::Instante inicio)
{
    if (limitado()) {
        inicios_.push_back(inicio);
    }
}

} // namespace talonix
