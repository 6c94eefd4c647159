#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstdint>
#include <optional>

namespace talonix {

inline constexpr auto KEY_FILE = ".key";

struct SenhaEncriptada {
    // The Fernet token as ASCII text; empty for an empty password.
    QString token;
    // Why the password could not be encrypted (no valid key, ...); empty on success.
    QString erro;
};

// Encrypts `senha` under the key in KEY_FILE, creating the key when absent
// (an empty key file counts as absent). The empty password gives the empty text
// and creates no key. Fails (erro set, token empty) when the key file cannot be
// created or read, or does not hold a valid key; a key file with contents is
// never replaced.
SenhaEncriptada encriptar_senha(const QString& senha);

// The password inside the token `enc`; the empty text on any failure. Creates
// KEY_FILE when absent or empty (the token then cannot decrypt).
QString desencriptar_senha(const QString& enc);

// Overwrites the characters of a password that is no longer needed and empties
// `texto`. Characters that another QString still shares are only released: the
// other holder still reads them, and its own apagar_texto overwrites them.
void apagar_texto(QString& texto);

// The token format itself, with the key given as its base64 text. The product
// goes through the two functions above; these exist so that the published
// Fernet vectors, which fix the IV and the time, can be checked.
namespace fernet {

// The token of `mensagem`; empty when the key or the IV is not valid.
QByteArray gerar_token(QByteArrayView chave, QByteArrayView mensagem, QByteArrayView iv, std::uint64_t instante);

// The message inside `token`, which may be empty; nullopt when the key is not
// valid or the token is malformed, altered or made under another key.
std::optional<QByteArray> abrir_token(QByteArrayView chave, QByteArrayView token);

} // namespace fernet

} // namespace talonix
