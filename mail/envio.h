#pragma once

#include "settings/config.h"

#include <QString>

#include <atomic>
#include <optional>

namespace talonix {

// How the delivery of one payslip went: `ok` only when the server accepted the
// message and the connection ended with QUIT; `mensagem` is the outcome text
// written to the send log.
struct ResultadoEnvio {
    bool ok = false;
    QString mensagem;
    // The server refused because the account reached its sending rate or
    // quota: no further message should be tried now.
    bool limite_de_envio = false;
    // A login check ended at its caller's request: nothing was refused.
    bool interrompido = false;

    // The server's reply to the end of the data, its text decoded.
    struct Aceitacao {
        int codigo = 0;
        QString texto;
    };
    // Present when the server accepted the message, also when the connection
    // failed afterwards (`ok` false): that payslip is on its way and must not
    // be sent again.
    std::optional<Aceitacao> aceitacao = {};
    // The message's Message-ID (angle brackets included), once it was built.
    QString id_mensagem = {};
};

// Follows the outcome text of a delivery that failed after the server had
// accepted the message (UTF-8). Clerks look it up in their guide, whose test
// reads it here.
inline constexpr const char* aviso_mensagem_aceite
    = " (a mensagem foi aceite pelo servidor antes de a ligação falhar: não a envie de novo)";

// Delivers one payslip through the account in `config`. Never throws: every
// failure is `ok` false with its outcome text. An OAuth 2.0 account logs in
// with `token_acesso` (AUTH XOAUTH2), which the batch obtained before its
// first file; without one it fails before connecting.
ResultadoEnvio enviar_email_universal(const Config& config, const QString& destinatario, const QString& anexo_pdf,
    const QString& mes, const QString& ano, const QString& nome_empresa, const QString& nome_func,
    const QString& token_acesso = {});

// Opens one connection to the account in `config` exactly as a delivery would
// (security mode by port, certificate checks, EHLO, AUTH) and says QUIT without
// sending any mail, so that a batch learns of a refused login once, not once
// per payslip. Never throws: `ok` false with the outcome text of the failure,
// the same text a delivery would have logged. Setting `interromper` (from any
// thread) ends the check at once, `interrompido` true.
ResultadoEnvio verificar_login(
    const Config& config, const QString& token_acesso = {}, const std::atomic_bool* interromper = nullptr);

} // namespace talonix
