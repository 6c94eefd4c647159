#pragma once

#include "batch/relogio.h"

#include <QtGlobal>

#include <algorithm>
#include <chrono>

namespace talonix::teste {

// Time stands still but for waits, which end at once at their instant, and
// for what the test adds; it counts how often the engine asks for it.
class RelogioFalso final : public Relogio {
public:
    Instante agora() override
    {
        ++consultas;
        return agora_;
    }

    bool esperar_ate(Instante ate) override
    {
        ++consultas;
        if (interrompido_) {
            return false;
        }
        agora_ = std::max(agora_, ate);
        return true;
    }

    void interromper() override { interrompido_ = true; }

    void avancar(std::chrono::seconds tempo) { agora_ += tempo; }
    qint64 decorrido_ns() const { return (agora_ - Instante {}).count(); }

    int consultas = 0;

private:
    Instante agora_ {};
    bool interrompido_ = false;
};

} // namespace talonix::teste
