#pragma once

#include <QByteArray>
#include <QString>

namespace talonix {

// One payslip's mail, ready for the SMTP DATA step (CR LF line ends, not yet
// dot-stuffed).
struct Mensagem {
    // Header fields in ASCII: non-ASCII text as MIME encoded words.
    QByteArray dados;
    // The same message with header fields as raw UTF-8, for a server that offers
    // SMTPUTF8; filled only when an envelope address holds non-ASCII characters.
    QByteArray dados_utf8;
    // The Message-ID field's value, angle brackets included.
    QString id_mensagem = {};
};

} // namespace talonix
