#include "batch/relogio.h"

namespace talonix {

Relogio::Instante RelogioReal::agora() { return std::chrono::steady_clock::now(); }

bool RelogioReal::esperar_ate(Instante ate)
{
    std::unique_lock trinco(trinco_);
    // Asleep until the time or the stop: no polling while a run waits.
    return !acordar_.wait_until(trinco, ate, [this] { return interrompido_; });
}

void RelogioReal::interromper()
{
    {
        const std::lock_guard trinco(trinco_);
        interrompido_ = true;
    }
    acordar_.notify_all();
}

} // namespace talonix
