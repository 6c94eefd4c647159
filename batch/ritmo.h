#pragma once

#include "batch/relogio.h"
#include "settings/config.h"

#include <deque>

namespace talonix {

// The providers whose submission servers the program knows by name.
enum class ServidorConhecido { Microsoft365, Gmail, Outro };

// Which of them the account in `config` sends through, by its server's name.
ServidorConhecido servidor_conhecido(const Config& config);

// What the summary of a run that the server stopped at the account's limit
// says next: when the provider takes messages again (Microsoft 365 counts a
// day, Gmail 24 hours, others say so themselves), and how to send the rest
// without sending anyone's payslip twice.
QString quando_retomar(ServidorConhecido servidor);

// How many messages a run of the account in `config` may start in a minute:
// the user's own limit when there is one; else the published limit of the
// provider's submission server (Microsoft 365 and Outlook.com: 30 a minute;
// Gmail: 60, well below the pace of its daily quota); else 0, no limit.
int limite_efetivo(const Config& config);

// The pace of a run: a message may start only while fewer than `por_minuto`
// started in the 60 seconds before. A window that slides with each start, not
// a pause after every message, so a run goes at the server's speed until the
// limit is near.
class Ritmo {
public:
    // 0: no limit.
    explicit Ritmo(int por_minuto);

    bool limitado() const { return por_minuto_ > 0; }
    int por_minuto() const { return por_minuto_; }

    // How long from `agora` until a message may start; zero when it may now.
    std::chrono::steady_clock::duration espera(Relogio::Instante agora);
    void registar_inicio(Relogio::Instante inicio);

private:
    int por_minuto_;
    // The starts of the last minute, oldest first; never more than por_minuto_.
    std::deque<Relogio::Instante> inicios_;
};

} // namespace talonix
