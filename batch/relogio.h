#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace talonix {

// Where a run takes its time from and how it waits. The product uses the
// steady clock; tests put in a clock of their own, so that minutes of pacing
// pass in milliseconds.
class Relogio {
public:
    using Instante = std::chrono::steady_clock::time_point;

    virtual ~Relogio() = default;
    virtual Instante agora() = 0;
    // Blocks until `ate`; false when interromper() ended the wait or came
    // before it.
    virtual bool esperar_ate(Instante ate) = 0;
    // Safe from any thread: the wait in progress and every later one end at
    // once.
    virtual void interromper() = 0;
};

class RelogioReal final : public Relogio {
public:
    Instante agora() override;
    bool esperar_ate(Instante ate) override;
    void interromper() override;

private:
    std::mutex trinco_;
    std::condition_variable acordar_;
    bool interrompido_ = false;
};

} // namespace talonix
