#pragma once

#include "settings/fernet.h"

#include <QString>

#include <optional>

// The key file: where the one Fernet key of the settings lives, beside them.
namespace talonix {

inline constexpr auto KEY_FILE = ".key";

struct ChaveLida {
    std::optional<fernet::Segredo> chave;
    // Why there is no key; empty when there is one.
    QString erro;
};

// The key in KEY_FILE. A fresh key is created first when the file does not
// exist or is empty (an empty file is a creation that never completed); a key
// file with contents is never replaced, not even by one that another writer
// creates at the same moment. Fails when the key cannot be drawn, the file
// cannot be created, written or read, or it does not hold a valid key.
ChaveLida _fernet();

} // namespace talonix
