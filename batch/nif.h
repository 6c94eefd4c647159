#pragma once

#include <QString>

#include <optional>

namespace talonix {

// Whether `nif` is nine ASCII digits whose last is the check digit of the
// first eight (weights 9 to 2, modulo 11; a remainder of 0 or 1 gives 0) and
// whose first digits are those of a natural person: 1, 2 or 3, or 45 for a
// non-resident. Legal persons (5, 6, 8, 9), other entities (7) and other 4s
// are not. Pure.
bool nif_pessoa_singular(const QString& nif);

// The employee's NIF read from a payslip's text (its pages' text, each page
// followed by one line feed), as nine digits; nullopt when none can be told.
// Pure; never fails.
//
// A NIF is printed as nine digits in a row or in three groups of three, each
// group set apart from the next by one space (ordinary, no-break or thin);
// it must not touch other digits, directly or through a point or comma
// (amounts, longer numbers), nor continue as a further group, and must pass
// nif_pessoa_singular. When the text holds one such NIF, however often, it is
// the employee's. When it holds several distinct ones (the employer's own when
// a natural person, a spouse's), the employee's is the one in the employee
// block: the non-empty lines from the one before the "Nome" label whose search
// found the name to the one after the name's line (the label's line, the
// lines it skipped, the name's line). With no name, or with none or several
// distinct NIFs in that block, there is no NIF.
std::optional<QString> nif_funcionario(const QString& texto);

} // namespace talonix
