#pragma once

#include <cstdlib>

namespace talonix::fuzz {

// A broken property ends the run like a crash, so libFuzzer keeps the input.
inline void exigir(bool propriedade)
{
    if (!propriedade) {
        std::abort();
    }
}

} // namespace talonix::fuzz
