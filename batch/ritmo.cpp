#include "batch/ritmo.h"

#include "settings/chaves.h"
#include "settings/limite_envio.h"

#include <array>
#include <utility>

namespace talonix {
namespace {

constexpr std::chrono::seconds minuto { 60 };

constexpr std::array<std::pair<const char*, ServidorConhecido>, 3> servidores_conhecidos = { {
    { "smtp.office365.com", ServidorConhecido::Microsoft365 },
    { "smtp-mail.outlook.com", ServidorConhecido::Microsoft365 },
    { "smtp.gmail.com", ServidorConhecido::Gmail },
} };

} // namespace

ServidorConhecido servidor_conhecido(const Config& config)
{
    QString servidor = valor(config, chaves::servidor).trimmed();
    // "smtp.office365.com." is the same host, written as a full name.
    if (servidor.endsWith(u'.')) {
        servidor.chop(1);
    }
    for (const auto& [nome, conhecido] : servidores_conhecidos) {
        if (servidor.compare(QLatin1String(nome), Qt::CaseInsensitive) == 0) {
            return conhecido;
        }
    }
    return ServidorConhecido::Outro;
}

int limite_efetivo(const Config& config)
{
    if (const int proprio = ler_limite_por_minuto(config); proprio > 0) {
        return proprio;
    }
    // Microsoft: "Exchange Online limits", sending limits: 30 messages a
    // minute per mailbox. Google publishes only daily quotas (2,000 a day for
    // a Workspace account, 500 for a free one); 60 a minute stays well clear
    // of their pace.
    switch (servidor_conhecido(config)) {
    case ServidorConhecido::Microsoft365:
        return 30;
    case ServidorConhecido::Gmail:
        return 60;
    case ServidorConhecido::Outro:
        break;
    }
    return 0;
}

QString quando_retomar(ServidorConhecido servidor)
{
    QString quando;
    switch (servidor) {
    case ServidorConhecido::Microsoft365:
        quando = QStringLiteral(
            "Envie os restantes no dia seguinte: o Microsoft 365 limita os envios de cada conta por dia.");
        break;
    case ServidorConhecido::Gmail:
        quando = QStringLiteral("Envie os restantes daqui a 24 horas: o Gmail limita os envios de cada conta "
                                "em cada 24 horas.");
        break;
    case ServidorConhecido::Outro:
        quando = QStringLiteral("Envie os restantes mais tarde: o fornecedor do email diz quando a conta volta a "
                                "poder enviar.");
        break;
    }
    // The marks live as long as the program: after a restart only the log
    // tells what went out.
    return quando
        + QStringLiteral("\nEscolha os mesmos recibos: os já enviados ficam assinalados.\n"
                         "As marcas duram enquanto o programa estiver aberto; depois, o registo diz quais foram "
                         "enviados.");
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
