#pragma once

#include "settings/config.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace talonix {

// One payslip's mail, ready for the SMTP DATA step (CR LF line ends, not yet
// dot-stuffed).
struct Mensagem {
    // Header fields in ASCII: non-ASCII text as MIME encoded words.
    QByteArray dados;
    // The same message with header fields as raw UTF-8, for a server that offers
    // SMTPUTF8; filled only when an envelope address holds non-ASCII characters.
    QByteArray dados_utf8;
};

struct MensagemComposta {
    std::optional<Mensagem> mensagem;
    // Why the message could not be built (the PDF could not be read, ...).
    QString erro;
};

// Builds the mail for one payslip from the templates in `config`.
MensagemComposta compor_mensagem(const Config& config, const QString& destinatario, const QString& anexo_pdf,
                                 const QString& mes, const QString& ano, const QString& nome_empresa,
                                 const QString& nome_func);

} // namespace talonix
