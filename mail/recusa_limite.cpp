#include "mail/recusa_limite.h"

#include <QRegularExpression>
#include <QString>

#include <array>

namespace talonix::smtp {
namespace {

struct Linha {
    // The reply code; 0 for any 4xx or 5xx.
    int codigo;
    // The enhanced status code; one that ends in '.' takes any detail.
    const char* estado;
    // What the reply text must also hold (case-insensitive), or nothing.
    const char* texto;
};

// Replies of a sending limit. Each row has its source; the enhanced status
// codes are those of RFC 3463 (class.subject.detail at the start of the text,
// RFC 2034 section 4).
constexpr std::array<Linha, 5> recusas = { {
    // Exchange, a client over the connector's message rate: "421 4.4.2 Message
    // submission rate for this client has exceeded the configured limit".
    // RFC 3463 X.4.2 is a bad connection, the server ending ours.
    { 0, "4.4.2", nullptr },
    // Google, "Gmail SMTP errors and codes": "421 4.7.0 Our system has
    // detected an unusual rate of unsolicited mail originating from your IP
    // address"; 4.7.0 alone is any policy refusal ("TLS required").
    { 0, "4.7.0", "\\brate" },
    // Microsoft, "Non-delivery reports in Exchange Online": "451 4.7.500-699
    // (ASxxx) Access denied, please try again later", sending throttled.
    { 451, "4.7.", nullptr },
    // Google, "Gmail SMTP errors and codes": "550 5.4.5 Daily user sending
    // limit exceeded" and "550 5.4.5 Daily SMTP relay limit exceeded for user".
    { 550, "5.4.5", nullptr },
    // Exchange Online over the mailbox's recipient rate: "554 5.2.0
    // STOREDRV.Submission.Exception:SubmissionQuotaExceededException".
    { 554, "5.2.0", "QuotaExceeded" },
} };

QString estado_de(const QString& texto)
{
    static const QRegularExpression estado(QStringLiteral("^([245]\\.\\d{1,3}\\.\\d{1,3})(?:\\s|$)"));
    return estado.match(texto).captured(1);
}

bool estado_coincide(const QString& estado, const char* padrao)
{
    const QString esperado = QString::fromLatin1(padrao);
    return esperado.endsWith(u'.') ? estado.startsWith(esperado) : estado == esperado;
}

bool texto_coincide(const QString& texto, const char* padrao)
{
    if (!padrao) {
        return true;
    }
    const QRegularExpression expressao(QString::fromLatin1(padrao), QRegularExpression::CaseInsensitiveOption);
    return expressao.match(texto).hasMatch();
}

} // namespace

bool recusa_por_limite(int codigo, const QByteArray& texto)
{
    if (codigo < 400 || codigo > 599) {
        return false;
    }
    const QString legivel = QString::fromUtf8(texto);
    const QString estado = estado_de(legivel);
    if (estado.isEmpty()) {
        return false;
    }
    for (const Linha& linha : recusas) {
        if ((linha.codigo == 0 || linha.codigo == codigo) && estado_coincide(estado, linha.estado)
            && texto_coincide(legivel, linha.texto)) {
            return true;
        }
    }
    return false;
}

} // namespace talonix::smtp
