#pragma once

#include <QString>

#include <optional>

// The password at rest: a Fernet token (fernet.h) under the key in the key
// file (ficheiro_chave.h).
namespace talonix {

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

// As desencriptar_senha, but a token that does not decrypt (KEY_FILE replaced,
// damaged or gone since it was saved, or the token altered) gives nullopt, so
// that it is never taken for an empty password. The empty text gives the empty
// text.
std::optional<QString> ler_senha_guardada(const QString& enc);

// Overwrites the characters of a password that is no longer needed and empties
// `texto`. Characters that another QString still shares are only released: the
// other holder still reads them, and its own apagar_texto overwrites them.
void apagar_texto(QString& texto);

} // namespace talonix
