#pragma once

#include "settings/config.h"

namespace talonix {

// The highest value the setting takes.
inline constexpr int limite_por_minuto_maximo = 1000;

// The user's own limit of messages per minute: 0 (none of the user's own, so
// the provider's applies) when the key is absent or holds anything but a whole
// number from 0 to limite_por_minuto_maximo (a sign, a fraction, an exponent,
// more), so that a file edited by hand never stops a run from starting nor
// lifts the provider's limit.
int ler_limite_por_minuto(const Config& cfg);

// Appends the limit `por_minuto` after the members already in `cfg`; 0 (none)
// writes nothing, so that a file that does not use it keeps its bytes.
void escrever_limite_por_minuto(Config& cfg, int por_minuto);

} // namespace talonix
