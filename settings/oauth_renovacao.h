#pragma once

#include "settings/config.h"

#include <QString>

#include <chrono>

namespace talonix::oauth {

struct Acesso {
    // The access token: in memory only, for this batch. Empty on failure.
    QString token;
    // Why there is none, for the user; empty on success.
    QString erro;
    // The new refresh token as stored in CONFIG_FILE when the provider rotated
    // it and the file took it; else empty.
    QString token_renovacao_encriptado;
    // How long the access token lasts, counted from before the request.
    std::chrono::seconds validade {};
};

// Exchanges the refresh token of the OAuth account in `cfg` for an access token
// (RFC 6749 6), once. A refused or revoked grant says to sign in again in
// "Definições"; a network failure says to try later. Blocks the calling thread
// for up to the token endpoint's time-out.
//
// A rotated refresh token (Microsoft hands out a new one on each use) replaces
// the old one in CONFIG_FILE, and only that value, only while the file still
// holds the token that was used: a file saved in the meantime is left alone.
// Failing to store it fails nothing, since the old token stays valid.
Acesso renovar_acesso(const Config& cfg);

// Replaces the stored refresh token `anterior` by `novo_encriptado` in
// CONFIG_FILE, leaving every other byte's meaning and the member order as they
// were. False when the file no longer holds `anterior` or cannot be rewritten.
bool substituir_token_renovacao(const QString& anterior, const QString& novo_encriptado);

} // namespace talonix::oauth
