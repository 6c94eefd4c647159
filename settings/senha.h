#pragma once

#include <QString>

#include <optional>

namespace talonix {

inline constexpr auto KEY_FILE = ".key";

struct SenhaEncriptada {
    // The Fernet token as ASCII text; empty for an empty password.
    QString token;
    // Why the password could not be encrypted (no valid key, ...); empty on success.
    QString erro;
};

// Encrypts `senha` under the key in KEY_FILE, creating the key when absent.
// The empty password gives the empty text and creates no key.
SenhaEncriptada encriptar_senha(const QString& senha);

// The password inside the token `enc`; the empty text on any failure. Creates
// KEY_FILE when absent (the token then cannot decrypt).
QString desencriptar_senha(const QString& enc);

} // namespace talonix
