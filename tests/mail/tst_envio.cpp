// One payslip from the settings object to the server's mailbox, and the
// failures that must stop before anything goes on the wire.
#include "mail/envio.h"
#include "mail/smtp.h"
#include "settings/chaves.h"
#include "settings/senha.h"
#include "support/apoio.h"
#include "support/apoio_smtp.h"

#include <QDir>
#include <QJsonDocument>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

using namespace talonix;
using namespace Qt::StringLiterals;

namespace {

const QString remetente = QStringLiteral("rh@empresa.pt");
// The accented letters make the login carry non-ASCII text. The server in iniciar() and the
// settings in conta() both take the password from here, so they agree.
const QString senha = QStringLiteral("segredo çé");
const QByteArray pdf = "%PDF-1.4\n% not a real payslip, only bytes to carry\n\x00\x01\xff\r\n.\r\n%%EOF\n";

// Complete settings for one sending, which a test then alters. The blanks around the sender and
// the server are deliberate: the envelope test expects the bare address, so the sending has to
// trim them.
Config conta(const QString& porta)
{
    Config config = Config::object();
    config[chaves::email_remetente] = "  rh@empresa.pt ";
    config[chaves::servidor] = " 127.0.0.1 ";
    config[chaves::porta] = porta.toStdString();
    // The sending decrypts this, so the token is made during the run with the key then in force; a
    // token written into the test would not open.
    config[chaves::senha_encriptada] = encriptar_senha(senha).token.toStdString();
    config[chaves::nome_remetente] = "Recursos Humanos";
    config[chaves::assunto] = "Recibo {mes}/{ano} - {nome_func}";
    config[chaves::corpo] = "Olá {nome_func}";
    return config;
}

// Fixes the month, year, company and employee, so the subject template "Recibo {mes}/{ano} -
// {nome_func}" comes out as "Recibo Março/2026 - Ana". The attachment is a relative path, found in
// the working directory.
ResultadoEnvio enviar(const Config& config, const QString& para = QStringLiteral("ana@exemplo.pt"),
    const QString& anexo = QStringLiteral("recibo março.pdf"))
{
    return enviar_email_universal(config, para, anexo, QStringLiteral("Março"), QStringLiteral("2026"),
        QStringLiteral("Empresa, Lda"), QStringLiteral("Ana"));
}

} // namespace

// Each test with a `_data` partner runs once per row of it. The tests share the process-wide
// smtp::parametros(): moving the submission port there is what makes a local server's random port
// count as 587, with STARTTLS.
class TesteEnvio : public teste::TesteSmtp {
    Q_OBJECT

    // aiosmtpd with STARTTLS, its port standing for 587.
    std::unique_ptr<teste::ServidorAiosmtpd> iniciar(const QString& login)
    {
        // The account is handed over as "login:password", so the server accepts just the login
        // that the row expects.
        auto servidor = std::make_unique<teste::ServidorAiosmtpd>(
            *ca_, QStringLiteral("starttls"), QStringList { login + u':' + senha });
        smtp::parametros().porta_submissao = servidor->porta();
        return servidor;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // This slot has the same name as the base class's, which Qt Test therefore does not run by
        // itself.
        TesteSmtp::initTestCase();
        // enviar() attaches this file by default, so it must exist before the first test.
        teste::escrever_ficheiro(QStringLiteral("recibo março.pdf"), pdf);
    }

    void enviado_e_lido_de_volta_data()
    {
        QTest::addColumn<QString>("utilizador_smtp");
        QTest::addColumn<QString>("login");
        // With no SMTP user the sender's address logs in, in its trimmed form.
        QTest::newRow("login vazio usa o remetente") << "" << remetente;
        // The blanks around the user must go, while the "ã" must reach the server intact.
        QTest::newRow("login próprio") << " joão "
                                       << "joão";
    }

    void enviado_e_lido_de_volta()
    {
        QFETCH(QString, utilizador_smtp);
        QFETCH(QString, login);
        const auto servidor = iniciar(login);
        // Port 0 means no usable server; stopping here keeps that apart from a failed sending.
        QVERIFY(smtp::parametros().porta_submissao != 0);
        Config config = conta(QString::number(smtp::parametros().porta_submissao));
        config[chaves::utilizador_smtp] = utilizador_smtp.toStdString();

        const ResultadoEnvio r = enviar(config);
        // Compared before `ok`, so that a failed sending shows its text in the test log and not
        // just a false value.
        QCOMPARE(r.mensagem, QStringLiteral("Enviado"));
        QVERIFY(r.ok);

        const QJsonObject envelope = servidor->envelope(0);
        QCOMPARE(envelope["login"].toString(), login);
        QCOMPARE(envelope["de"].toString(), remetente);
        QCOMPARE(envelope["para"].toArray(), QJsonArray { "ana@exemplo.pt" });
        // A separate Python process parses the message the server stored, so the builder is not
        // checked with its own code.
        const teste::ResultadoProcesso lido
            = teste::python({ teste::script(QStringLiteral("mail/ler_mensagem.py")) }, servidor->mensagem(0));
        QCOMPARE(lido.codigo, 0);
        const QJsonObject m = QJsonDocument::fromJson(lido.saida).object();
        QCOMPARE(m["assunto"].toString(), QStringLiteral("Recibo Março/2026 - Ana"));
        QCOMPARE(m["defeitos"].toArray(), QJsonArray {});
        // Index 1 is the attachment, which follows the text body.
        const QJsonObject anexo = m["partes"].toArray()[1].toObject();
        QCOMPARE(anexo["nome_ficheiro"].toString(), QStringLiteral("recibo março.pdf"));
        // The script returns the content in base64 because JSON text cannot hold arbitrary bytes.
        QCOMPARE(QByteArray::fromBase64(anexo["conteudo"].toString().toLatin1()), pdf);
    }

    // A message the server took counts as failed when the connection then
    // fails, and its text says it must not go again. The result carries the
    // server's acceptance and the Message-ID that went out.
    void aceite_antes_de_a_ligacao_falhar_data()
    {
        QTest::addColumn<QJsonObject>("respostas");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<bool>("aceite");
        QTest::addColumn<QString>("mensagem");
        QTest::newRow("enviado") << QJsonObject {} << true << true << "Enviado";
        // The server answers 250 and then closes, so the failure falls on QUIT. This is the row
        // where `ok` and `aceite` differ.
        QTest::newRow("ligação fechada depois do 250")
            << QJsonObject { { "FIM_DADOS", "250 2.0.0 aceite\n@fechar" } } << false << true
            << "Erro inesperado: QUIT: ligação fechada pelo servidor (a mensagem foi aceite "
               "pelo servidor antes de a ligação falhar: não a envie de novo)";
        // A refusal after the data leaves nothing accepted, so the text carries no warning against
        // sending again.
        QTest::newRow("recusada depois dos dados")
            << QJsonObject { { "FIM_DADOS", "552 5.3.4 Demasiado grande" } } << false << false
            << "Erro de dados (SMTPDataError): 552 5.3.4 Demasiado grande";
    }

    void aceite_antes_de_a_ligacao_falhar()
    {
        QFETCH(QJsonObject, respostas);
        QFETCH(bool, ok);
        QFETCH(bool, aceite);
        QFETCH(QString, mensagem);
        // `false` picks STARTTLS, and the helper makes the server's port the standard one for that
        // mode, so the port number in the settings is enough to select it.
        const auto servidor = teste::roteiro_no_modo(*ca_, false, respostas);
        QVERIFY2(servidor->pronto(), servidor->erros().constData());

        const ResultadoEnvio r = enviar(conta(QString::number(servidor->porta())));
        QCOMPARE(r.mensagem, mensagem);
        QCOMPARE(r.ok, ok);
        QCOMPARE(r.aceitacao.has_value(), aceite);
        if (aceite) {
            // The reply "250 2.0.0 aceite" is split into the code 250 and the text "2.0.0 aceite".
            // The row with no `respostas` passes through here too, so the scripted server's
            // default answer must have the same text.
            QCOMPARE(r.aceitacao->codigo, 250);
            QCOMPARE(r.aceitacao->texto, QStringLiteral("2.0.0 aceite"));
        }
        const QList<teste::Registo> registos = servidor->recebido();
        const auto dados = std::find_if(
            registos.begin(), registos.end(), [](const teste::Registo& reg) { return reg.dados.has_value(); });
        QVERIFY(dados != registos.end());
        // An empty identifier would make the search below look for a blank header.
        QVERIFY(!r.id_mensagem.isEmpty());
        // The line breaks on both sides make the match cover the whole header line, not a piece of
        // a longer one.
        QVERIFY2(
            dados->dados->contains("\r\nMessage-ID: " + r.id_mensagem.toLatin1() + "\r\n"), qPrintable(r.id_mensagem));
    }

    // A token that does not decrypt is no empty password: nothing connects,
    // since a refused login counts against the account.
    void senha_que_nao_desencripta()
    {
        // A real listener, so that a wrongly opened connection would succeed and be noticed.
        QTcpServer escuta;
        QVERIFY(escuta.listen(QHostAddress::LocalHost));
        Config config = conta(QString::number(escuta.serverPort()));
        config[chaves::senha_encriptada] = "gAAAAAinvalido";
        const ResultadoEnvio r = enviar(config);
        QVERIFY(!r.ok);
        QCOMPARE(r.mensagem,
            QStringLiteral("Erro inesperado: a senha guardada não pode ser lida: o ficheiro .key mudou ou falta"));
        // No waiting is needed: enviar() has returned, and an attempt made during it would already
        // be queued on the listener.
        QVERIFY(!escuta.waitForNewConnection(0));
    }

    void falha_antes_de_ligar_data()
    {
        QTest::addColumn<QString>("de");
        QTest::addColumn<QString>("para");
        QTest::addColumn<QString>("anexo");
        QTest::addColumn<QString>("porta");
        QTest::addColumn<QString>("esperado");
        const QString ok = QStringLiteral("ana@exemplo.pt");
        const QString anexo = QStringLiteral("recibo março.pdf");
        // The expected text stops at the colon because the reason after it comes from elsewhere;
        // the test compares beginnings for this.
        QTest::newRow("PDF ilegível") << remetente << ok << "nao-existe.pdf"
                                      << ""
                                      << "Erro inesperado: não foi possível ler o PDF: ";
        QTest::newRow("CR LF no destinatário") << remetente << "ana@exemplo.pt>\r\nRCPT TO:<eu@fora.pt" << anexo << ""
                                               << "Erro inesperado: endereço do destinatário inválido: o endereço "
                                                  "contém CR, LF, '<' ou '>'";
        // Present for the batch's check, empty once trimmed: it would go out
        // as the null sender.
        QTest::newRow("remetente só com espaços") << "   " << ok << anexo << ""
                                                  << "Erro inesperado: o endereço do remetente está vazio";
        // The text of the port is rejected as it stands, so this row has no listener's port to
        // watch.
        QTest::newRow("porta com letras") << remetente << ok << anexo << "abc"
                                          << "Erro inesperado: porta inválida: «abc» não é um número inteiro";
    }

    // An empty `porta` column stands for a listener's port, which then must
    // see no connection.
    void falha_antes_de_ligar()
    {
        QFETCH(QString, de);
        QFETCH(QString, para);
        QFETCH(QString, anexo);
        QFETCH(QString, porta);
        QFETCH(QString, esperado);
        QTcpServer escuta;
        QVERIFY(escuta.listen(QHostAddress::LocalHost));
        Config config = conta(porta.isEmpty() ? QString::number(escuta.serverPort()) : porta);
        // Replaces the padded sender from conta(), so that a row can supply one made of blanks.
        config[chaves::email_remetente] = de.toStdString();
        const ResultadoEnvio r = enviar(config, para, anexo);
        QVERIFY(!r.ok);
        QVERIFY2(r.mensagem.startsWith(esperado), qPrintable(r.mensagem));
        // With a port of its own, as in "abc", the row never names the listener, and its silence
        // would prove nothing.
        if (porta.isEmpty()) {
            QVERIFY(!escuta.waitForNewConnection(0));
        }
    }

    // No port, or only blanks, means 587, and with it STARTTLS; spaces around
    // a number are allowed.
    void sem_porta_usa_587_data()
    {
        // The optional keeps two cases apart: a settings object without the key and one whose
        // value is empty.
        QTest::addColumn<std::optional<QString>>("porta");
        QTest::newRow("sem a chave") << std::optional<QString>();
        QTest::newRow("vazia") << std::optional<QString>(u""_s);
        QTest::newRow("só espaços") << std::optional<QString>(u" \t "_s);
        QTest::newRow("587 entre espaços") << std::optional<QString>(u" 587 "_s);
    }

    void sem_porta_usa_587()
    {
        QFETCH(std::optional<QString>, porta);
        {
            // The probe lives in its own block so that its destructor frees 587 before the
            // scripted server binds it. Ports below 1024 often need privileges, hence the skip and
            // not a failure.
            QTcpServer sonda;
            if (!sonda.listen(QHostAddress::LocalHost, 587)) {
                QSKIP("port 587 cannot be bound here");
            }
        }
        // A server on 587 that turns every client away at once: its greeting
        // in the outcome shows where the connection went, with no time-out.
        const teste::ServidorRoteiro servidor(*ca_,
            { QJsonObject {
                { "porta", 587 }, { "respostas", QJsonObject { { "saudacao", "554 5.3.2 servidor em 587" } } } } });
        // Confirms that the server did get 587; otherwise the outcome below would say nothing
        // about the default port.
        QCOMPARE(servidor.portas(), QList<int> { 587 });

        Config config = conta(porta.value_or(QString()));
        if (!porta) {
            // conta() always writes the key, so the missing-key row has to remove it again.
            config.erase(std::string(chaves::porta));
        }
        const ResultadoEnvio r = enviar(config);
        // The 554 greeting ends the session before any login, and its text, which names 587,
        // identifies the server that was reached.
        QCOMPARE(r.mensagem, QStringLiteral("Falha de ligação (SMTPConnectError): 554 5.3.2 servidor em 587"));
    }
};

TALONIX_TEST_MAIN_CORE(TesteEnvio)
#include "tst_envio.moc"
