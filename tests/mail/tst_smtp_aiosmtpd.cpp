// Delivery to a real SMTP server (aiosmtpd) over TLS that only this test trusts.
#include "mail/smtp.h"
#include "support/apoio.h"
#include "support/apoio_smtp.h"

#include <QDir>
#include <QJsonDocument>
#include <QtTest>

using namespace talonix;

namespace {

// Both credentials hold non-ASCII characters, so a login succeeds only if client and server agree
// on their encoding; plain ASCII ones would hide a mismatch.
const QString utilizador = QStringLiteral("joão");
const QString senha = QStringLiteral("pässwörd ✓");

// The account on the server at `porta`, logging in as `utilizador`.
smtp::Conta conta(int porta, const QString& com_senha = senha)
{
    // The helper fills in the rest of the account; the two credentials are set here so that they
    // match what iniciar() registers on the server.
    smtp::Conta c = teste::conta_local(QString::number(porta));
    c.utilizador = utilizador;
    c.senha = com_senha;
    return c;
}

// aiosmtpd in `modo`, taking `utilizador` with `senha`.
std::unique_ptr<teste::ServidorAiosmtpd> iniciar(const teste::AutoridadeTeste& ca, const QString& modo)
{
    // Name and password travel as one "name:password" entry, so neither constant may gain a colon
    // without checking how the entry is split.
    return std::make_unique<teste::ServidorAiosmtpd>(ca, modo, QStringList { utilizador + u':' + senha });
}

} // namespace

// Each test starts its own server, delivers through smtp::entregar() and then compares two views:
// the failure the client reports and what the server recorded. The server's port is known only
// once it runs, so a test makes it play 465 or 587 by writing it into smtp::parametros() before
// delivering.
class TesteSmtpAiosmtpd : public teste::TesteSmtp {
    Q_OBJECT

private Q_SLOTS:
    void entrega_data()
    {
        QTest::addColumn<QString>("modo");
        // Which standard port the server's port stands for: 465, 587 or none.
        QTest::addColumn<int>("papel");
        QTest::newRow("465 TLS implícito, PLAIN") << "tls" << 465;
        QTest::newRow("465 TLS implícito, LOGIN") << "tls-login" << 465;
        QTest::newRow("587 STARTTLS, PLAIN") << "starttls" << 587;
        QTest::newRow("587 STARTTLS, LOGIN") << "starttls-login" << 587;
        QTest::newRow("465 TLS implícito, PIPELINING") << "tls-pipelining" << 465;
        QTest::newRow("587 STARTTLS, PIPELINING") << "starttls-pipelining" << 587;
        QTest::newRow("outra porta, STARTTLS na tentativa A") << "starttls" << 0;
        // Attempt A waits for a greeting that never comes, then B speaks TLS.
        QTest::newRow("outra porta, TLS implícito na tentativa B") << "tls" << 0;
    }

    void entrega()
    {
        QFETCH(QString, modo);
        QFETCH(int, papel);
        const auto servidor = iniciar(*ca_, modo);
        const int porta = servidor->porta();
        QVERIFY(porta != 0);
        // The client picks its TLS mode by comparing the account's port with these parameters.
        // With `papel` 0 neither is changed, the port matches no role and the client has to try
        // both modes.
        if (papel == 465) {
            smtp::parametros().porta_smtps = porta;
        } else if (papel == 587) {
            smtp::parametros().porta_submissao = porta;
        }

        // The body tests dot-stuffing: a line "." must travel as ".." or it would end the data
        // early, and ".." as "...". The server strips the added dot, so what it stores must equal
        // these bytes.
        const QByteArray dados = "From: rh@empresa.pt\r\nTo: ana@exemplo.pt\r\nSubject: Recibo\r\n\r\n"
                                 ".linha que começa com ponto\r\n.\r\n..\r\nfim\r\n";
        const auto falha = smtp::entregar(conta(porta), QStringLiteral("ana@exemplo.pt"), { dados, {} }).falha;
        // The text is built only when there is a failure, since an empty optional must not be
        // dereferenced for the message argument.
        QVERIFY2(!falha, falha ? qPrintable(smtp::texto_da_falha(*falha)) : "");

        const QJsonObject envelope = servidor->envelope(0);
        QCOMPARE(servidor->mensagem(0), dados);
        QCOMPARE(envelope["de"].toString(), QStringLiteral("rh@empresa.pt"));
        QCOMPARE(envelope["para"].toArray(), (QJsonArray { "ana@exemplo.pt" }));
        // The server reports the name it authenticated, which shows that "joão" survived the
        // encoding of the login.
        QCOMPARE(envelope["login"].toString(), utilizador);
    }

    void senha_errada_data()
    {
        QTest::addColumn<QString>("modo");
        QTest::addColumn<int>("papel");
        QTest::addColumn<QString>("esperado");
        QTest::newRow("587")
            << "starttls" << 587
            << "Autenticação falhou (SMTPAuthenticationError): 535 5.7.8 Authentication credentials invalid";
        QTest::newRow("465")
            << "tls" << 465
            << "Autenticação falhou (SMTPAuthenticationError): 535 5.7.8 Authentication credentials invalid";
        // Attempt B (implicit TLS against a plain server) is what is reported.
        QTest::newRow("outra porta") << "starttls" << 0 << "Erro inesperado: ligação a 127.0.0.1:%1: ";
    }

    void senha_errada()
    {
        QFETCH(QString, modo);
        // For 0 the choice below falls to the submission port and gives it 587, leaving the
        // server's own port without a role.
        QFETCH(int, papel);
        QFETCH(QString, esperado);
        const auto servidor = iniciar(*ca_, modo);
        const int porta = servidor->porta();
        QVERIFY(porta != 0);
        (papel == 465 ? smtp::parametros().porta_smtps : smtp::parametros().porta_submissao) = papel ? porta : 587;

        const auto falha = smtp::entregar(conta(porta, QStringLiteral("errada")), QStringLiteral("ana@exemplo.pt"),
            { "Subject: x\r\n\r\nx\r\n",
                {} }).falha;
        QVERIFY(falha);
        const QString texto = smtp::texto_da_falha(*falha);
        QVERIFY2(texto.startsWith(esperado.contains(u'%') ? esperado.arg(porta) : esperado), qPrintable(texto));
        if (!esperado.contains(u'%')) {
            QCOMPARE(texto, esperado);
        }
        // A refused login must end the session before any message is handed over.
        QVERIFY(servidor->recebidas().isEmpty());
    }

    // A refused recipient is reported as such; with PIPELINING the server
    // has already read DATA and answered it 503.
    void destinatario_recusado_data()
    {
        QTest::addColumn<QString>("modo");
        QTest::newRow("sem PIPELINING") << "starttls";
        QTest::newRow("com PIPELINING") << "starttls-pipelining";
    }

    void destinatario_recusado()
    {
        QFETCH(QString, modo);
        const auto servidor = iniciar(*ca_, modo);
        const int porta = servidor->porta();
        QVERIFY(porta != 0);
        smtp::parametros().porta_submissao = porta;

        const auto falha = smtp::entregar(conta(porta), QStringLiteral("recusado@exemplo.pt"),
            { "Subject: Recibo\r\n\r\ncorpo\r\n",
                {} }).falha;
        QVERIFY(falha);
        // The text must carry the 550 given to RCPT, not the 503 that a pipelined DATA gets after
        // it.
        QCOMPARE(smtp::texto_da_falha(*falha),
            QStringLiteral("Destinatário rejeitado (SMTPRecipientsRefused): recusado@exemplo.pt: 550 5.1.1 Caixa "
                           "inexistente"));
        QVERIFY(servidor->recebidas().isEmpty());
    }

    // The "ã" stands before the @, where IDNA cannot help, so this address can be delivered only
    // through the SMTPUTF8 extension.
    void endereco_nao_ascii()
    {
        const auto servidor = iniciar(*ca_, QStringLiteral("starttls"));
        const int porta = servidor->porta();
        QVERIFY(porta != 0);
        smtp::parametros().porta_submissao = porta;
        // The two forms differ in their headers, so the comparison with `dados_utf8` below fails
        // if the ASCII form is sent instead.
        const Mensagem mensagem { "To: =?utf-8?b?am/Do28=?= <xn--no-ascii>\r\n\r\ncorpo\r\n",
            QStringLiteral("To: joão@exemplo.pt\r\nSubject: Recibo de março\r\n\r\ncorpo\r\n").toUtf8() };
        const auto falha = smtp::entregar(conta(porta), QStringLiteral("joão@exemplo.pt"), mensagem).falha;
        QVERIFY2(!falha, falha ? qPrintable(smtp::texto_da_falha(*falha)) : "");

        const QJsonObject envelope = servidor->envelope(0);
        QCOMPARE(servidor->mensagem(0), mensagem.dados_utf8);
        QCOMPARE(envelope["para"].toArray(), (QJsonArray { QStringLiteral("joão@exemplo.pt") }));
        // SMTPUTF8 announces the non-ASCII address and headers, BODY=8BITMIME the bytes above 127
        // in the message; both have to be declared with the envelope, before the data.
        QVERIFY(envelope["opcoes"].toArray().contains(QStringLiteral("SMTPUTF8")));
        QVERIFY(envelope["opcoes"].toArray().contains(QStringLiteral("BODY=8BITMIME")));
    }
};

TALONIX_TEST_MAIN_CORE(TesteSmtpAiosmtpd)
#include "tst_smtp_aiosmtpd.moc"
