#pragma once

#include "mail/mensagem_pronta.h"
#include "settings/config.h"

#include <QString>

#include <optional>

namespace talonix {

struct MensagemComposta {
    std::optional<Mensagem> mensagem;
    // Why the message could not be built (the PDF could not be read, ...).
    QString erro;
};

// Builds the mail for one payslip from the templates in `config`.
MensagemComposta compor_mensagem(const Config& config, const QString& destinatario, const QString& anexo_pdf,
    const QString& mes, const QString& ano, const QString& nome_empresa, const QString& nome_func);

} // namespace talonix
