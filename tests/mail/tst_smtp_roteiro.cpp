// Delivery against a scripted server: one outcome per row, with and without
// PIPELINING, and what the server saw (never a credential before TLS, never
// STARTTLS on implicit TLS).
#include "mail/smtp.h"
#include "mail/smtp_sessao.h"
#include "support/apoio.h"
#include "support/apoio_smtp.h"

#include <QDir>
#include <QElapsedTimer>
#include <QtTest>

using namespace talonix;
using talonix::teste::entregar_local;
using talonix::teste::linha_comeca;
using talonix::teste::Registo;
using talonix::teste::sem_credenciais_em_claro;
using talonix::teste::ServidorRoteiro;

namespace {

// Runs whole deliveries and logins against a local server whose replies are set per test, then
// compares both the outcome and the commands the server recorded. A test starts the server through
// iniciar_modo, calls the client on the port it listens on, and reads recebido() afterwards. The
// replies are keyed by the step they answer, so a row changes one step and leaves the others to
// succeed. Most checks go through entregar_local, which yields just the failure text; the tests
// that need the acceptance or another kind of account call smtp::entregar themselves.
const QString servidor = QStringLiteral("127.0.0.1");
const QString remetente = QStringLiteral("rh@empresa.pt");
const QString destinatario = QStringLiteral("ana@exemplo.pt");

} // namespace

// The certificate authority ca_ comes from the base class, which the server needs for its TLS
// side. Each test owns its server and drops it on return, so recorded lines do not carry over from
// one row to the next.
class TesteSmtpRoteiro : public teste::TesteSmtp {
    Q_OBJECT

private:
    // respostas maps a step to the reply sent there, with \n between the lines of a reply; a step
    // left out keeps the server's normal answer. EHLO is the greeting in clear and EHLO_TLS the
    // one inside TLS, FIM_DADOS the answer to the finished message. The values @silencio and
    // @fechar make the server say nothing or close the connection. extra holds settings of the
    // server itself, such as pipelining.
    std::unique_ptr<ServidorRoteiro> iniciar_modo(bool tls, const QJsonObject& respostas, const QJsonObject& extra = {})
    {
        return teste::roteiro_no_modo(*ca_, tls, respostas, extra);
    }

private Q_SLOTS:
    // Every outcome of the table; from MAIL FROM on, each row runs once more
    // against a server that offers PIPELINING and must give the same text.
    void resultado_data()
    {
        QTest::addColumn<bool>("tls");
        QTest::addColumn<bool>("pipelining");
        QTest::addColumn<QJsonObject>("respostas");
        QTest::addColumn<QString>("esperado");

        const QString autenticacao = QStringLiteral("Autenticação falhou (SMTPAuthenticationError): ");
        const QString nao_suportado
            = QStringLiteral("Servidor não suporta o comando necessário (SMTPNotSupportedError): ");
        const QString inesperado = QStringLiteral("Erro inesperado: ");
        for (const bool tls : { false, true }) {
            for (const bool pipelining : { false, true }) {
                const QByteArray modo = QByteArray(tls ? "465 " : "587 ") + (pipelining ? "pipelining " : "");
                // Fills the two mode columns and returns the row, so that the caller streams just
                // respostas and esperado. The mode in front keeps the row names distinct across
                // the loops, for example "587 pipelining MAIL 550".
                auto linha = [&](const char* nome) -> QTestData& {
                    return QTest::newRow((modo + nome).constData()) << tls << pipelining;
                };
                linha("enviado") << QJsonObject {} << QString();
                // 251 announces forwarding and is as much a success for RCPT as 250.
                linha("RCPT 251 aceite") << QJsonObject { { "RCPT", "251 2.1.5 reencaminhado" } } << QString();
                linha("QUIT com outra resposta") << QJsonObject { { "QUIT", "500 estranho" } } << QString();
                // For the sender the address follows the reply in brackets; for the recipient, in
                // the next row, it comes before the reply.
                linha("MAIL 550") << QJsonObject { { "MAIL", "550 5.7.1 Não autorizado" } }
                                  << "Remetente rejeitado (SMTPSenderRefused): 550 5.7.1 Não autorizado "
                                     "(rh@empresa.pt)";
                linha("RCPT 550") << QJsonObject {
                    { "RCPT", "550 5.1.1 User unknown" }
                } << "Destinatário rejeitado (SMTPRecipientsRefused): ana@exemplo.pt: 550 5.1.1 User unknown";
                linha("DATA 554") << QJsonObject { { "DATA", "554 5.5.1 Sem destinatários" } }
                                  << "Erro de dados (SMTPDataError): 554 5.5.1 Sem destinatários";
                // Here the DATA command was accepted and the message sent; the refusal comes at
                // its end, yet falls into the same category as a refused DATA.
                linha("552 após os dados") << QJsonObject { { "FIM_DADOS", "552 5.3.4 Demasiado grande" } }
                                           << "Erro de dados (SMTPDataError): 552 5.3.4 Demasiado grande";
                // The message is accepted by then: any reply at all completes QUIT.
                linha("QUIT sem código") << QJsonObject { { "QUIT", "adeus" } } << QString();
                linha("QUIT com códigos misturados")
                    << QJsonObject { { "QUIT", "221-adeus\n500 estranho" } } << QString();
                // 5000 characters go over the line cap of the reply reader. At MAIL the same reply
                // is an error, as a later row shows.
                linha("QUIT com linha longa") << QJsonObject { { "QUIT", "221 " + QString(5000, u'x') } } << QString();
                // A missing answer differs from an odd one: silence or a closed connection at QUIT
                // is still reported as a failure, marked with "QUIT: ".
                linha("QUIT em silêncio") << QJsonObject { { "QUIT", "@silencio" } }
                                          << inesperado + "QUIT: tempo esgotado à espera da resposta do servidor";
                linha("QUIT sem resposta")
                    << QJsonObject { { "QUIT", "@fechar" } } << inesperado + "QUIT: ligação fechada pelo servidor";
                linha("fechada no MAIL") << QJsonObject { { "MAIL", "@fechar" } }
                                         << inesperado + "leitura da resposta: ligação fechada pelo servidor";
                linha("silêncio após os dados") << QJsonObject { { "FIM_DADOS", "@silencio" } }
                                                << inesperado + "tempo esgotado à espera da resposta do servidor";
                linha("resposta sem código") << QJsonObject { { "MAIL", "ok, obrigado" } }
                                             << inesperado + "resposta inválida do servidor: ok, obrigado";
                linha("códigos misturados") << QJsonObject { { "MAIL", "250-um\n550 dois" } }
                                            << inesperado + "resposta com códigos diferentes (250 e 550)";
                linha("linha sem fim") << QJsonObject { { "MAIL", "250 " + QString(5000, u'x') } }
                                       << inesperado + "linha de resposta demasiado longa";
                // 300 continuation lines and a proper last one: each line is short and the reply
                // does end, so it can fail only on the number of lines.
                QStringList muitas(300, QStringLiteral("250-a"));
                muitas << QStringLiteral("250 fim");
                linha("linhas sem fim") << QJsonObject { { "MAIL", muitas.join(u'\n') } }
                                        << inesperado + "resposta com demasiadas linhas";
                // The rows below stop at the greeting, EHLO or AUTH, before there are envelope
                // commands to send in one batch.
                if (pipelining) {
                    continue;
                }
                linha("AUTH 535 com texto") << QJsonObject { { "AUTH", "535 5.7.8 Credenciais inválidas" } }
                                            << autenticacao + "535 5.7.8 Credenciais inválidas";
                // With no text from the server the client adds an explanation of its own, so that
                // the user does not see a bare number.
                linha("AUTH 535 sem texto") << QJsonObject { { "AUTH", "535" } }
                                            << autenticacao + "535 (o servidor recusou a autenticação sem explicação)";
                linha("sem AUTH") << QJsonObject { { "EHLO_TLS", "250-roteiro\n250 SMTPUTF8" } }
                                  << nao_suportado + "o servidor não oferece AUTH";
                // A refused EHLO leaves the client with no list of extensions, so it ends like a
                // server that offers no AUTH.
                linha("EHLO recusado") << QJsonObject { { "EHLO_TLS", "502 5.5.1 não" } }
                                       << nao_suportado + "o servidor não oferece AUTH";
                // AUTH is offered but with nothing this password account can use. That is an
                // unexpected error, not an unsupported command, and the text lists what the server
                // had.
                linha("sem mecanismo comum")
                    << QJsonObject { { "EHLO_TLS", "250-roteiro\n250 AUTH CRAM-MD5 XOAUTH2" } }
                    << inesperado + "nenhum mecanismo de autenticação em comum (o servidor oferece: CRAM-MD5 XOAUTH2)";
                linha("saudação 554") << QJsonObject { { "saudacao", "554 5.3.2 Ocupado" } }
                                      << "Falha de ligação (SMTPConnectError): 554 5.3.2 Ocupado";
                // A malformed greeting counts as a connection failure, while the same kind of
                // reply at MAIL is an unexpected error. A connection closed in place of the
                // greeting, in the next row, is unexpected as well.
                linha("saudação sem código") << QJsonObject { { "saudacao", "HTTP/1.1 400 Bad" } }
                                             << "Falha de ligação (SMTPConnectError): resposta inválida do servidor: "
                                                "HTTP/1.1 400 Bad";
                linha("saudação fechada") << QJsonObject { { "saudacao", "@fechar" } }
                                          << inesperado + "leitura da resposta: ligação fechada pelo servidor";
                linha("saudação em várias linhas") << QJsonObject { { "saudacao", "554-linha um\n554 linha dois" } }
                                                   << "Falha de ligação (SMTPConnectError): 554 linha um\nlinha dois";
                linha("silêncio") << QJsonObject { { "saudacao", "@silencio" } }
                                  << inesperado + "tempo esgotado à espera da resposta do servidor";
            }
        }
        // These rows change the dialogue before TLS, which exists only in STARTTLS mode, so they
        // stand outside the loops.
        QTest::newRow("587 sem STARTTLS")
            << false << false << QJsonObject { { "EHLO", "250-roteiro\n250 AUTH PLAIN LOGIN" } }
            << nao_suportado + "o servidor não oferece STARTTLS";
        QTest::newRow("587 EHLO recusado em claro") << false << false << QJsonObject { { "EHLO", "500 não" } }
                                                    << nao_suportado + "o servidor não oferece STARTTLS";
        QTest::newRow("587 STARTTLS 454")
            << false << false << QJsonObject { { "STARTTLS", "454 4.7.0 TLS indisponível" } }
            << inesperado + "STARTTLS recusado: 454 4.7.0 TLS indisponível";
    }

    // Compares the outcome first and then the server's record. STARTTLS must have been seen in the
    // rows without implicit TLS, except where the greeting or the clear EHLO was replaced, as the
    // client stops before it there.
    void resultado()
    {
        QFETCH(bool, tls);
        QFETCH(bool, pipelining);
        QFETCH(QJsonObject, respostas);
        QFETCH(QString, esperado);
        const auto roteiro = iniciar_modo(tls, respostas, { { "pipelining", pipelining } });
        QVERIFY(roteiro->pronto());

        const std::optional<QString> obtido = entregar_local(roteiro->porta());
        // No value means success, which the table writes as an empty string.
        QCOMPARE(obtido.value_or(QString()), esperado);

        const QList<Registo> registos = roteiro->recebido();
        sem_credenciais_em_claro(registos);
        // Implicit TLS never sees STARTTLS; STARTTLS never falls back to implicit TLS.
        QCOMPARE(linha_comeca(registos, QStringLiteral("STARTTLS")),
            !tls && !registos.isEmpty() && !respostas.contains("saudacao") && !respostas.contains("EHLO"));
        // Everything arrived on the first connection: the client must not try again in another
        // mode after a failure. An empty record passes too.
        QVERIFY(std::all_of(registos.begin(), registos.end(), [](const Registo& r) { return r.ligacao == 1; }));
        // When a needed extension is missing the client must stop before it sends any credentials.
        if (esperado.startsWith(QStringLiteral("Servidor não suporta"))) {
            QVERIFY(!linha_comeca(registos, QStringLiteral("AUTH")));
        }
        // A delivery without a failure has to end with QUIT rather than by just closing the
        // connection.
        if (!obtido) {
            QVERIFY(linha_comeca(registos, QStringLiteral("QUIT")));
        }
    }

    void autenticacao_data()
    {
        QTest::addColumn<QString>("mecanismos");
        QTest::addColumn<QString>("senha");
        QTest::addColumn<QStringList>("linhas");

        const QString utilizador = QStringLiteral("joão");
        // Credentials are encoded as UTF-8 before Base64: "joão" is the bytes 6A 6F C3 A3 6F and
        // becomes "am/Do28=".
        auto b64 = [](const QString& s) { return QString::fromLatin1(s.toUtf8().toBase64()); };
        // PLAIN sends an empty authorisation identity, the user and the password, separated by NUL
        // bytes. The NULs are joined as char because a "\0" literal would count as an empty C
        // string and vanish.
        auto plain = [&](const QString& senha) {
            return QString::fromLatin1(('\0' + utilizador.toUtf8() + '\0' + senha.toUtf8()).toBase64());
        };
        // The server lists LOGIN first, yet PLAIN must be chosen: the client's preference decides,
        // not the order of the offer.
        QTest::newRow("PLAIN antes de LOGIN")
            << "LOGIN PLAIN"
            << "sénha" << QStringList { "AUTH PLAIN " + plain(QStringLiteral("sénha")) };
        QTest::newRow("PLAIN, senha vazia") << "PLAIN"
                                            << "" << QStringList { "AUTH PLAIN " + plain({}) };
        QTest::newRow("só LOGIN") << "LOGIN"
                                  << "sénha"
                                  << QStringList { "AUTH LOGIN", b64(utilizador), b64(QStringLiteral("sénha")) };
        // An empty password is sent as "=", since LOGIN expects a line of its own for it.
        QTest::newRow("LOGIN, senha vazia") << "LOGIN"
                                            << "" << QStringList { "AUTH LOGIN", b64(utilizador), "=" };
    }

    // Calls the login step alone, so the record ends with the credentials and no envelope follows.
    // The returned session stays alive in aberta until the end of the test.
    void autenticacao()
    {
        QFETCH(QString, mecanismos);
        QFETCH(QString, senha);
        QFETCH(QStringList, linhas);
        const auto roteiro = iniciar_modo(true, { { "EHLO_TLS", "250-roteiro\n250 AUTH " + mecanismos } });
        auto aberta
            = smtp::_smtp_connect_and_login(servidor, QString::number(roteiro->porta()), QStringLiteral("joão"), senha);
        // The result is either an open session or something else; going on without a session would
        // compare the lines of a failed login.
        QVERIFY(std::holds_alternative<std::unique_ptr<smtp::Sessao>>(aberta));
        QStringList recebidas;
        for (const Registo& r : roteiro->recebido()) {
            recebidas << r.linha;
        }
        // The first line is the EHLO, of which implicit TLS has just one. All that follows must
        // match, so an extra command fails the row.
        QCOMPARE(recebidas.mid(1), linhas);
    }

    // An OAuth 2.0 account logs in with its access token where the password
    // would go, over TLS only; a refused token comes as a 334 challenge.
    void xoauth2_data()
    {
        QTest::addColumn<bool>("tls");
        QTest::addColumn<QJsonObject>("respostas");
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("esperado");
        QTest::addColumn<QStringList>("linhas"); // from AUTH until the envelope

        const QString certo = QStringLiteral("token-de-acesso");
        // Builds the expected initial response: user and bearer token, each closed by the byte 1,
        // and one more of them at the end, all in Base64. The octal escape has three digits, so
        // the "a" of "auth" after it is not taken into the number.
        const auto auth = [](const QString& token) {
            return "AUTH XOAUTH2 "
                + QString::fromLatin1(("user=rh\001auth=Bearer " + token.toUtf8() + "\001\001").toBase64());
        };
        // PLAIN and LOGIN are on offer as well, so these rows also show that the account's own
        // mechanism is used and the token does not go out as a password.
        const QJsonObject com_xoauth2 { { "EHLO_TLS", "250-roteiro\n250 AUTH PLAIN LOGIN XOAUTH2" } };
        const QString recusado = QStringLiteral("Autenticação falhou (SMTPAuthenticationError): ");
        const QString nao_suportado
            = QStringLiteral("Servidor não suporta o comando necessário (SMTPNotSupportedError): ");
        QTest::newRow("465 aceite") << true << com_xoauth2 << certo << QString() << QStringList { auth(certo) };
        QTest::newRow("587 aceite") << false << com_xoauth2 << certo << QString() << QStringList { auth(certo) };
        // The empty second line is the client's answer to the challenge. The final 535 comes only
        // after it, and that reply, not the 334, is the one reported.
        QTest::newRow("token recusado com desafio")
            << true << com_xoauth2 << "caducado" << recusado + "535 5.7.8 Username and Password not accepted"
            << QStringList { auth(QStringLiteral("caducado")), QString() };
        // Here AUTH is refused at once, so the client must not send the empty line.
        QJsonObject sem_desafio = com_xoauth2;
        sem_desafio.insert("AUTH", "535 5.7.3 Authentication unsuccessful");
        QTest::newRow("recusado sem desafio")
            << true << sem_desafio << certo << recusado + "535 5.7.3 Authentication unsuccessful"
            << QStringList { auth(certo) };
        // XOAUTH2_FINAL replaces the reply that follows the empty line. With the connection closed
        // there, no login refusal is known and the outcome is a read error.
        QJsonObject fecha = com_xoauth2;
        fecha.insert("XOAUTH2_FINAL", "@fechar");
        QTest::newRow("desafio e ligação fechada")
            << true << fecha << "caducado"
            << "Erro inesperado: leitura da resposta: ligação fechada pelo servidor"
            << QStringList { auth(QStringLiteral("caducado")), QString() };
        // The server's normal offer lacks XOAUTH2. The empty list shows that the client does not
        // fall back to another mechanism.
        QTest::newRow("XOAUTH2 não oferecido")
            << true << QJsonObject {} << certo << nao_suportado + "o servidor não oferece AUTH XOAUTH2"
            << QStringList {};
        QTest::newRow("587 sem STARTTLS")
            << false << QJsonObject { { "EHLO", "250-roteiro\n250 AUTH XOAUTH2" } } << certo
            << nao_suportado + "o servidor não oferece STARTTLS" << QStringList {};
    }

    void xoauth2()
    {
        QFETCH(bool, tls);
        QFETCH(QJsonObject, respostas);
        QFETCH(QString, token);
        QFETCH(QString, esperado);
        QFETCH(QStringList, linhas);
        const auto roteiro = iniciar_modo(tls, respostas);
        QVERIFY2(roteiro->pronto(), roteiro->erros().constData());

        smtp::Conta conta = teste::conta_local(QString::number(roteiro->porta()));
        conta.senha = token;
        // The token sits in the password field; this setting is what makes it go out as a bearer
        // token.
        conta.mecanismo = smtp::Mecanismo::XOAuth2;
        const auto falha = smtp::entregar(conta, destinatario, teste::mensagem_de_teste()).falha;
        QCOMPARE(falha ? smtp::texto_da_falha(*falha) : QString(), esperado);

        const QList<Registo> registos = roteiro->recebido();
        sem_credenciais_em_claro(registos);
        QStringList desde_auth;
        bool em_auth = false;
        for (const Registo& r : registos) {
            // Collects from the AUTH line up to, but not including, MAIL. The flag stays set in
            // between because the empty answer to a challenge has no prefix to be recognised by. A
            // QUIT after a failed login would be collected too and fail the row.
            em_auth = (em_auth || r.linha.startsWith(QStringLiteral("AUTH")))
                && !r.linha.startsWith(QStringLiteral("MAIL"));
            if (em_auth && !r.dados) {
                desde_auth << r.linha;
            }
        }
        QCOMPARE(desde_auth, linhas);
    }

    // Once the server has answered the data with 250 the message is on its
    // way, whatever then happens to the connection: the delivery says so,
    // with that reply.
    void aceite_antes_de_a_ligacao_falhar_data()
    {
        QTest::addColumn<bool>("pipelining");
        QTest::addColumn<QJsonObject>("respostas");
        QTest::addColumn<bool>("aceite");
        QTest::addColumn<QString>("falha");
        const QString fechada = QStringLiteral("Erro inesperado: QUIT: ligação fechada pelo servidor");
        for (const bool pipelining : { false, true }) {
            const QByteArray modo = pipelining ? "pipelining " : "";
            auto linha = [&](const char* nome) -> QTestData& {
                return QTest::newRow((modo + nome).constData()) << pipelining;
            };
            linha("enviado") << QJsonObject {} << true << QString();
            linha("QUIT sem resposta") << QJsonObject { { "QUIT", "@fechar" } } << true << fechada;
            // One reply script with two steps: the 250 is sent and the connection closed right
            // behind it, so the client must keep the acceptance although its QUIT gets no answer.
            linha("fechada logo depois do 250")
                << QJsonObject { { "FIM_DADOS", "250 2.0.0 aceite\n@fechar" } } << true << fechada;
            linha("552 após os dados") << QJsonObject { { "FIM_DADOS", "552 5.3.4 Demasiado grande" } } << false
                                       << "Erro de dados (SMTPDataError): 552 5.3.4 Demasiado grande";
        }
    }

    // aceitacao and falha are checked separately because both can be set: the message was taken
    // and the connection failed afterwards. A caller that looked at falha alone could send the
    // same message twice.
    void aceite_antes_de_a_ligacao_falhar()
    {
        QFETCH(bool, pipelining);
        QFETCH(QJsonObject, respostas);
        QFETCH(bool, aceite);
        QFETCH(QString, falha);
        const auto roteiro = iniciar_modo(true, respostas, { { "pipelining", pipelining } });
        QVERIFY2(roteiro->pronto(), roteiro->erros().constData());
        const smtp::Entrega entrega = smtp::entregar(
            teste::conta_local(QString::number(roteiro->porta())), destinatario, teste::mensagem_de_teste());
        QCOMPARE(entrega.falha ? smtp::texto_da_falha(*entrega.falha) : QString(), falha);
        QCOMPARE(entrega.aceitacao.has_value(), aceite);
        if (aceite) {
            QCOMPARE(entrega.aceitacao->codigo, 250);
            QCOMPARE(entrega.aceitacao->texto, QByteArray("2.0.0 aceite"));
        }
    }

    // A server that took the message and never answers QUIT holds the
    // delivery for 5 s, not for the whole time-out.
    void quit_em_silencio_depois_de_aceite()
    {
        // The time-out is raised to 60 s so that the shorter limit for QUIT can be told apart from
        // it.
        teste::repor_parametros_smtp(60000);
        const auto roteiro = iniciar_modo(true, { { "QUIT", "@silencio" } });
        QVERIFY2(roteiro->pronto(), roteiro->erros().constData());
        QElapsedTimer relogio;
        relogio.start();
        const smtp::Entrega entrega = smtp::entregar(
            teste::conta_local(QString::number(roteiro->porta())), destinatario, teste::mensagem_de_teste());
        const qint64 ms = relogio.elapsed();
        QVERIFY(entrega.aceitacao);
        QCOMPARE(entrega.falha ? smtp::texto_da_falha(*entrega.falha) : QString(),
            QStringLiteral("Erro inesperado: QUIT: tempo esgotado à espera da resposta do servidor"));
        // The lower bound allows for timer tolerance below 5 s, the upper one for a slow machine,
        // while staying far from the 60 s.
        QVERIFY2(ms >= 4500 && ms < 20000, qPrintable(QString::number(ms)));
    }

    // Plain text queued behind the STARTTLS reply, by the server or by
    // someone on the path, could pass for the server's answer to the EHLO
    // that follows the handshake: the path is not to be trusted.
    void starttls_recusa_o_que_veio_antes()
    {
        const auto roteiro = iniciar_modo(false, { { "STARTTLS_EXTRA", "250 injetado sem extensões\r\n" } });
        QCOMPARE(entregar_local(roteiro->porta()).value_or(QString()),
            QStringLiteral("Erro inesperado: o servidor enviou dados antes do TLS"));
        QStringList recebidas;
        // Lines received inside TLS get the suffix "+tls", so an EHLO sent after a handshake would
        // show up as a third entry. The client has to stop right after STARTTLS.
        for (const Registo& r : roteiro->recebido()) {
            recebidas << r.linha.section(u' ', 0, 0) + (r.tls ? "+tls" : "");
        }
        QCOMPARE(recebidas, (QStringList { "EHLO", "STARTTLS" }));
    }

    // A server that reads the data steadily at about 2 MB/s: each piece of the
    // write makes progress well within the time-out, yet the whole write, more
    // than the kernel can buffer, takes much longer and must fail.
    void envio_lento_esgota_o_tempo()
    {
        const auto roteiro = iniciar_modo(true, {}, { { "pausa_dados", 0.03 } });
        // The largest size the kernel lets a TCP send buffer reach. Data that fits there would
        // leave the client at once and the slow reader would not be felt.
        const qint64 tampao = teste::maximo_tcp(QStringLiteral("tcp_wmem"));
        QVERIFY(tampao > 0);
        const QByteArray linha = QByteArray(998, 'a') + "\r\n";
        // Each line is 998 + 2 = 1000 bytes. With a buffer limit of 4 MiB, (4194304 + 12582912) /
        // 1000 gives 16777 lines, so some 12 MiB remain that must wait for the server, about six
        // seconds at its pace.
        const qsizetype linhas = (tampao + 12 * 1024 * 1024) / linha.size();
        const Mensagem grande { "Subject: grande\r\n\r\n" + linha.repeated(linhas), {} };
        QCOMPARE(entregar_local(roteiro->porta(), grande).value_or(QString()),
            QStringLiteral("Erro inesperado: envio para o servidor: tempo esgotado"));
    }

    void endereco_que_injeta_comandos_data()
    {
        QTest::addColumn<QString>("de");
        QTest::addColumn<QString>("para");
        QTest::addColumn<QString>("esperado");
        const QString para = QStringLiteral("endereço do destinatário inválido: o endereço contém CR, LF, '<' ou '>'");
        QTest::newRow("CR LF no destinatário") << remetente << "a@b.pt>\r\nRCPT TO:<x@y.pt" << para;
        QTest::newRow("LF no destinatário") << remetente << "a@b.pt\nDATA" << para;
        QTest::newRow("< no destinatário") << remetente << "a<b@c.pt" << para;
        QTest::newRow("remetente vazio") << "" << destinatario << "o endereço do remetente está vazio";
        // Blanks alone count as an empty address, with the text for an empty one and not the one
        // for forbidden characters.
        QTest::newRow("destinatário só com espaços") << remetente << " \t"
                                                     << "o endereço do destinatário está vazio";
        // Needs no line break: the ">" alone would end the address and pass the rest to the server
        // as a parameter of MAIL.
        QTest::newRow("> no remetente") << "rh@empresa.pt> SIZE=1" << destinatario
                                        << "endereço do remetente inválido: o endereço contém CR, LF, '<' ou '>'";
    }

    void endereco_que_injeta_comandos()
    {
        QFETCH(QString, de);
        QFETCH(QString, para);
        QFETCH(QString, esperado);
        const auto roteiro = iniciar_modo(true, {});
        auto falha = smtp::entregar(
            teste::conta_local(QString::number(roteiro->porta()), de), para, teste::mensagem_de_teste())
                         .falha;
        QVERIFY(falha);
        QCOMPARE(smtp::texto_da_falha(*falha), "Erro inesperado: " + esperado);
        // A bad recipient too must be found before MAIL, so that no transaction is opened for a
        // message that cannot be sent.
        QVERIFY(!linha_comeca(roteiro->recebido(), QStringLiteral("MAIL")));
    }

    void enderecos_nao_ascii_data()
    {
        QTest::addColumn<QString>("ehlo");
        QTest::addColumn<QString>("esperado");
        QTest::newRow("com SMTPUTF8") << "250-roteiro\n250-SMTPUTF8\n250 AUTH PLAIN" << QString();
        // Without the extension the delivery is refused; the address is not rewritten in some
        // ASCII form.
        QTest::newRow("sem SMTPUTF8") << "250-roteiro\n250-8BITMIME\n250 AUTH PLAIN"
                                      << "Servidor não suporta o comando necessário (SMTPNotSupportedError): o "
                                         "servidor não oferece SMTPUTF8, necessário para um endereço com caracteres "
                                         "não ASCII";
    }

    void enderecos_nao_ascii()
    {
        QFETCH(QString, ehlo);
        QFETCH(QString, esperado);
        const auto roteiro = iniciar_modo(true, { { "EHLO_TLS", ehlo } });
        // A message carries two versions, one with encoded ASCII headers and one in UTF-8. The
        // bodies differ here, so the data received tells which one was sent.
        const Mensagem mensagem { "To: =?utf-8?q?x?=\r\n\r\nascii\r\n", "To: joão@exemplo.pt\r\n\r\nutf8\r\n" };
        QCOMPARE(entregar_local(roteiro->porta(), mensagem, QStringLiteral("joão@exemplo.pt")).value_or(QString()),
            esperado);

        const QList<Registo> registos = roteiro->recebido();
        if (esperado.isEmpty()) {
            QVERIFY(linha_comeca(registos, QStringLiteral("MAIL FROM:<rh@empresa.pt> SMTPUTF8 BODY=8BITMIME")));
            QVERIFY(linha_comeca(registos, QStringLiteral("RCPT TO:<joão@exemplo.pt>")));
            // dados is set just on the record that holds the message, not on command lines.
            const auto dados
                = std::find_if(registos.begin(), registos.end(), [](const Registo& r) { return r.dados.has_value(); });
            QVERIFY(dados != registos.end());
            // The bytes must equal the UTF-8 version exactly, without the closing dot of the
            // transfer.
            QCOMPARE(*dados->dados, mensagem.dados_utf8);
        } else {
            // The missing extension is known from the EHLO reply, so the client must stop before
            // the envelope.
            QVERIFY(!linha_comeca(registos, QStringLiteral("MAIL")));
        }
    }
};

TALONIX_TEST_MAIN_CORE(TesteSmtpRoteiro)
#include "tst_smtp_roteiro.moc"
