#pragma once

#include <QByteArray>

namespace talonix::smtp {

// True when a refusal (its reply code and text, lines joined with "\n") says
// that the account has used up its provider's sending rate or quota: every
// further message now would be refused too, and each attempt counts against
// the account.
bool recusa_por_limite(int codigo, const QByteArray& texto);

} // namespace talonix::smtp
