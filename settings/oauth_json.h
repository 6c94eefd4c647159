#pragma once

#include <QByteArrayView>
#include <QList>
#include <QString>

#include <optional>
#include <variant>

namespace talonix::oauth {

// A member of a JSON object: its name and, for a string or a number, its
// value; any other value is monostate.
struct MembroJson {
    QString nome;
    std::variant<std::monostate, QString, double> valor;
};

// The members of `texto` when it is one JSON object (RFC 8259), nested values
// checked and passed over; nullopt otherwise. Made for a token endpoint's
// answer: every string is built once at its exact size straight from `texto`,
// with no other copy of it, so that wiping them and `texto` leaves nothing of
// a token behind (Qt's JSON parser copies the text into buffers of its own
// that grow as it reads and are freed as they are).
std::optional<QList<MembroJson>> ler_objeto_json(QByteArrayView texto);

// The value of the last member named `nome`; nullptr when there is none.
const MembroJson* membro_json(const QList<MembroJson>& membros, QStringView nome);
// That value when it is a string; else empty.
QString texto_json(const QList<MembroJson>& membros, QStringView nome);

} // namespace talonix::oauth
