// The batch run of an OAuth 2.0 account: the access token renewed before the
// first file at a local authorization server, and again before a file when it
// nears its end, the payslips delivered to aiosmtpd with AUTH XOAUTH2, and
// nothing sent when the session is gone.
#include "apoio_lote.h"
#include "app/mainwindow.h"
#include "batch/log_envios.h"
#include "batch/motor_envio.h"
#include "batch/relogio_falso.h"
#include "gui/dialogos.h"
#include "mail/smtp.h"
#include "settings/apoio_oauth.h"
#include "settings/chaves.h"
#include "settings/senha.h"
#include "support/apoio.h"
#include "support/pdf.h"

#include <QApplication>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLineEdit>
#include <QListWidget>

using namespace talonix;

namespace {

// One address plays three parts: sender, SMTP user and the account aiosmtpd is told to accept.
// That lets lote() compare it with the login recorded for a delivered message.
const QString remetente = QStringLiteral("rh@empresa.pt");

// An account on aiosmtpd's port, which the tests make the STARTTLS one.
Config conta_oauth(int porta, const QString& renovacao)
{
    Config cfg = Config::object();
    cfg[std::string { chaves::email_remetente }] = remetente.toStdString();
    cfg[std::string { chaves::utilizador_smtp }] = remetente.toStdString();
    cfg[std::string { chaves::servidor }] = "127.0.0.1";
    cfg[std::string { chaves::porta }] = std::to_string(porta);
    cfg[std::string { chaves::senha_encriptada }] = "";
    cfg[std::string { chaves::nome_remetente }] = "Empresa Exemplo, Lda";
    cfg[std::string { chaves::assunto }] = "Recibo {mes}/{ano}";
    cfg[std::string { chaves::corpo }] = "Olá {nome_func}";
    cfg[std::string { chaves::autenticacao }] = "microsoft";
    cfg[std::string { chaves::id_cliente_oauth }] = teste::id_cliente_teste.toStdString();
    cfg[std::string { chaves::inquilino_oauth }] = "";
    // The refresh token is stored encrypted. Its plain text has to be among the authorization
    // server's "renovacoes", or the first renewal is refused and the batch never gets as far as
    // the login.
    cfg[std::string { chaves::token_renovacao_encriptado }] = encriptar_senha(renovacao).token.toStdString();
    return cfg;
}

// Counts data rows by leaving the header out: a header and two rows are 3 non-empty lines, so 2.
// With no text at all the result is -1, not 0, which is why lote() tests for <= 0 when it expects
// no rows.
int linhas_do_log()
{
    const QByteArray bytes = teste::ler_ficheiro(QString::fromLatin1(LOG_FILE));
    return static_cast<int>(QString::fromUtf8(bytes).split(u'\n', Qt::SkipEmptyParts).size()) - 1;
}

} // namespace

// One aiosmtpd server serves the whole class and is emptied before each test, while the
// authorization server is made inside the test that needs it, with the scenario that test wants.
// The usual order is: authorization server, saved configuration, then the window or the engine,
// which are given the settings as they are created.
class TestLoteOAuth : public teste::TesteJanela {
    Q_OBJECT

    std::unique_ptr<teste::ServidorAiosmtpd> smtp_;
    int porta_ = 0;

    int recebidas() const { return static_cast<int>(smtp_->recebidas().size()); }

    // A window on the settings in config.json, with two payslips listed.
    std::unique_ptr<MainWindow> janela_com_recibos()
    {
        // The configuration has to be saved before this call, because the window takes its
        // settings from config.json as it is built.
        auto janela = std::make_unique<MainWindow>();
        janela->mes->setText(QStringLiteral("Março"));
        janela->ano->setText(QStringLiteral("2026"));
        for (int i = 1; i <= 2; ++i) {
            const QString nome = QStringLiteral("r%1.pdf").arg(i);
            // QVERIFY returns from a void function, so it cannot be used here. A PDF that could
            // not be written comes back as a null window, and the callers check for that before
            // they use it.
            if (!teste::escrever_pdf(nome, { teste::recibo_exemplo(i) })) {
                return nullptr;
            }
            // The path goes straight into the list widget, with no file dialog. The PDF was
            // written under its bare name, so the current directory must be the one dir_ stands
            // for.
            janela->lista->addItem(dir_->caminho(nome));
        }
        return janela;
    }

private Q_SLOTS:
    // This slot hides the base's slot of the same name and QtTest calls just this one, so the
    // base's set-up has to be called by hand. It goes first because the server below needs ca_.
    void initTestCase()
    {
        TesteJanela::initTestCase();
        teste::repor_parametros_oauth();
        // The credential reads "xoauth2:user:token", so the one access token this server accepts
        // is token-de-acesso. A scenario that issues a different one gets through the renewal and
        // is refused at the SMTP login.
        smtp_ = std::make_unique<teste::ServidorAiosmtpd>(*ca_, QStringLiteral("starttls"),
            QStringList { QStringLiteral("xoauth2:") + remetente + QStringLiteral(":token-de-acesso") });
        porta_ = smtp_->porta();
        QVERIFY2(smtp_->pronto(), smtp_->erros().constData());
    }

    void init()
    {
        TesteJanela::init();
        // The server outlives the single test, so messages left by the previous one would be
        // counted by recebidas().
        smtp_->esvaziar();
        // One attempt, so a refused login is the outcome, not a fallback's.
        smtp::parametros().porta_submissao = porta_;
        smtp::parametros().tempo_limite_ms = teste::tempo_limite_testes_ms;
    }

    void cleanupTestCase() { smtp_.reset(); }

    void validar_config_data();
    void validar_config();
    void lote_data();
    void lote();
    void token_rodado_serve_o_lote_seguinte();
    void renovacao_durante_o_lote_data();
    void renovacao_durante_o_lote();
    void renovacao_recusada_na_janela();
};

void TestLoteOAuth::validar_config_data()
{
    QTest::addColumn<QByteArray>("ficheiro");
    QTest::addColumn<bool>("valida");
    // A fragment, not valid JSON by itself: it ends in a comma, and each row puts "{" before it
    // and its own keys with "}" after it.
    const QByteArray base = R"("email_remetente":"a@b.pt","servidor":"s","porta":"587",)";
    QTest::newRow("Microsoft com sessão") << "{" + base
            + R"("senha_encriptada":"","autenticacao":"microsoft","id_cliente_oauth":"c","token_renovacao_encriptado":"t"})"
                                          << true;
    // There is no password key at all in this row: a session is enough.
    QTest::newRow("Google com sessão") << "{" + base
            + R"("autenticacao":"google","id_cliente_oauth":"c","token_renovacao_encriptado":"t"})"
                                       << true;
    // The password does not stand in for a missing session.
    QTest::newRow("sem sessão") << "{" + base
            + R"("senha_encriptada":"x","autenticacao":"microsoft","id_cliente_oauth":"c","token_renovacao_encriptado":""})"
                                << false;
    // The client ID is a single space, which has to count as missing and not as a value.
    QTest::newRow("sem ID de cliente") << "{" + base
            + R"("autenticacao":"google","id_cliente_oauth":" ","token_renovacao_encriptado":"t"})"
                                       << false;
    // A newer program's sign-in is never taken for a password.
    QTest::newRow("forma desconhecida") << "{" + base + R"("senha_encriptada":"x","autenticacao":"yahoo"})" << false;
    QTest::newRow("autenticacao vazia é senha") << "{" + base + R"("senha_encriptada":"x","autenticacao":""})" << true;
}

void TestLoteOAuth::validar_config()
{
    QFETCH(QByteArray, ficheiro);
    QFETCH(bool, valida);
    // The row's bytes are written as they are, without guardar_config, so the check sees exactly
    // the keys the row gives. This must come before the window is built, since that is when the
    // file is read.
    teste::escrever_ficheiro(QString::fromLatin1(CONFIG_FILE), ficheiro);
    const MainWindow janela;
    QCOMPARE(janela._validar_config(), valida);
}

void TestLoteOAuth::lote_data()
{
    QTest::addColumn<QJsonObject>("cenario");
    QTest::addColumn<QString>("titulo");
    QTest::addColumn<QString>("texto");
    QTest::addColumn<int>("enviadas");
    QTest::addColumn<QString>("resultado_no_log"); // of each row; no rows when empty

    QTest::newRow("sessão válida") << QJsonObject {} << "Resumo"
                                   << "Enviados: 2\nFalhados: 0" << 2 << "Enviado";
    // The revoked token is also among the known ones, since lote() adds it to "renovacoes". The
    // refusal therefore comes from the revocation and not from an unknown token.
    QTest::newRow("sessão revogada")
        << QJsonObject { { "revogados", QJsonArray { "renovacao-guardada" } } } << "Erro"
        << "A sessão Microsoft 365 já não é válida (invalid_grant: AADSTS70008: The provided authorization code or "
           "refresh token has expired due to inactivity.). Inicie sessão de novo em \"Definições\"."
        << 0 << "";
    // Refused once, at the login check, so no payslip is tried.
    QTest::newRow("token que o servidor SMTP recusa")
        << QJsonObject { { "token_acesso", "outro-token" } } << "Erro"
        << "Não foi possível entrar na conta de email: Autenticação falhou (SMTPAuthenticationError): 535 5.7.8 "
           "Username and Password not accepted\nNenhum recibo foi enviado."
        << 0 << "";
}

void TestLoteOAuth::lote()
{
    QFETCH(QJsonObject, cenario);
    QFETCH(QString, titulo);
    QFETCH(QString, texto);
    QFETCH(int, enviadas);
    QFETCH(QString, resultado_no_log);
    // Every row starts from a server that knows the stored refresh token; the row's own keys then
    // change what becomes of it.
    cenario.insert(QStringLiteral("renovacoes"), QJsonArray { "renovacao-guardada" });
    teste::ServidorOAuth autorizacao(*ca_, cenario);
    QVERIFY(autorizacao.valido());
    // The result of guardar_config tests true when saving failed, hence the negation.
    QVERIFY(!guardar_config(conta_oauth(porta_, QStringLiteral("renovacao-guardada"))));
    auto janela = janela_com_recibos();
    QVERIFY(janela);

    janela->enviar_todos();
    QVERIFY(teste::esperar_fim(*janela));

    // Exactly one message box per batch, either the summary or the error. A second one, for
    // instance an error followed by a summary, fails here.
    QCOMPARE(simulacao_->mensagens().size(), std::size_t { 1 });
    QCOMPARE(simulacao_->mensagens()[0].titulo, titulo);
    QCOMPARE(simulacao_->mensagens()[0].texto, texto);
    QCOMPARE(recebidas(), enviadas);
    // Renewed once for the whole batch, not once per file.
    QCOMPARE(autorizacao.pedidos(QStringLiteral("token")).size(), 1);
    if (resultado_no_log.isEmpty()) {
        // Covers both a log that was never created (-1) and one with nothing but its header (0).
        QVERIFY(linhas_do_log() <= 0);
        return;
    }
    QCOMPARE(linhas_do_log(), 2);
    QVERIFY(teste::ler_ficheiro(QString::fromLatin1(LOG_FILE)).contains(resultado_no_log.toUtf8()));
    if (enviadas > 0) {
        // The login is the user name presented in the XOAUTH2 exchange, so this shows the account
        // was entered as the sender and not just that mail arrived.
        QCOMPARE(smtp_->envelope(0)[QStringLiteral("login")].toString(), remetente);
    }
}

// With "rodar" the authorization server answers a renewal with a new refresh token. The first
// batch must store it both on disk and in the open window, because the second batch starts from
// that same window and has to present the new token, not the one it was opened with.
void TestLoteOAuth::token_rodado_serve_o_lote_seguinte()
{
    teste::ServidorOAuth autorizacao(
        *ca_, { { "renovacoes", QJsonArray { "renovacao-guardada" } }, { "rodar", true } });
    QVERIFY(autorizacao.valido());
    QVERIFY(!guardar_config(conta_oauth(porta_, QStringLiteral("renovacao-guardada"))));
    auto janela = janela_com_recibos();
    QVERIFY(janela);

    janela->enviar_todos();
    QVERIFY(teste::esperar_fim(*janela));
    const QString rodada = autorizacao.ultima_renovacao();
    QVERIFY(!rodada.isEmpty());
    // The file and the window's settings both hold the new one.
    const QString no_ficheiro = valor(carregar_config().config, chaves::token_renovacao_encriptado);
    QCOMPARE(desencriptar_senha(no_ficheiro), rodada);
    // Compared in encrypted form: the window must hold the very text that was saved, not a second
    // encryption of the same token.
    QCOMPARE(valor(janela->config, chaves::token_renovacao_encriptado), no_ficheiro);

    // The same payslips again are flagged as already sent: the clerk insists.
    simulacao_->responder_pergunta(dialogos::Botao::Sim);
    janela->enviar_todos();
    QVERIFY(teste::esperar_fim(*janela));
    const auto pedidos = autorizacao.pedidos(QStringLiteral("token"));
    // One request per batch. The second one's form shows which refresh token was really presented.
    QCOMPARE(pedidos.size(), 2);
    QCOMPARE(pedidos[1][QStringLiteral("formulario")][QStringLiteral("refresh_token")].toString(), rodada);
    QCOMPARE(simulacao_->mensagens().back().texto, QStringLiteral("Enviados: 2\nFalhados: 0"));
    // Two from each batch: the server is emptied between tests, not between batches.
    QCOMPARE(recebidas(), 4);
}

void TestLoteOAuth::renovacao_durante_o_lote_data()
{
    QTest::addColumn<QJsonObject>("cenario");
    QTest::addColumn<int>("minutos_por_ficheiro");
    QTest::addColumn<QString>("resumo");
    QTest::addColumn<int>("renovacoes"); // token requests, the first one included

    const QString recusada = QStringLiteral(
        "A sessão Microsoft 365 já não é válida (invalid_grant: AADSTS70008: The provided authorization code or "
        "refresh token has expired due to inactivity.). Inicie sessão de novo em \"Definições\".");
    // 3599 s of life: at 28 minutes a file, the third starts at 56, with
    // less than 5 minutes left.
    QTest::newRow("dura o lote todo") << QJsonObject {} << 10 << "completo 4/0/0 []" << 1;
    // The renewal before the third file also covers the fourth, which starts 28 minutes (1680 s)
    // later with 1919 s left. Hence two requests in all, not three.
    QTest::newRow("renova antes do terceiro") << QJsonObject {} << 28 << "completo 4/0/0 []" << 2;
    // The lifetime arrives as a JSON string and must lead to the same renewals as the number does;
    // were it not understood, the count of requests would give it away.
    QTest::newRow("expires_in em texto") << QJsonObject { { "validade", "3599" } } << 28 << "completo 4/0/0 []" << 2;
    QTest::newRow("token de renovação rodado") << QJsonObject { { "rodar", true } } << 28 << "completo 4/0/0 []" << 2;
    // The first renewal is granted and the second refused, before r3.pdf. Two files were sent,
    // none failed and two were not tried; [2 3] are their indexes, counted from 0. The refused
    // request counts too, so the total is 2.
    QTest::newRow("renovação recusada a meio")
        << QJsonObject { { "maximo_renovacoes", 1 } } << 28 << "renovação falhou 2/0/2 [2 3] r3.pdf " + recusada << 2;
}

// On a clock the test moves: an access token nearing its end is renewed before
// the next file; when that fails, no file after it is tried.
void TestLoteOAuth::renovacao_durante_o_lote()
{
    QFETCH(QJsonObject, cenario);
    QFETCH(int, minutos_por_ficheiro);
    QFETCH(QString, resumo);
    QFETCH(int, renovacoes);
    cenario.insert(QStringLiteral("renovacoes"), QJsonArray { "renovacao-guardada" });
    teste::ServidorOAuth autorizacao(*ca_, cenario);
    QVERIFY(autorizacao.valido());
    const Config cfg = conta_oauth(porta_, QStringLiteral("renovacao-guardada"));
    QVERIFY(!guardar_config(cfg));
    QStringList ficheiros;
    for (int i = 1; i <= 4; ++i) {
        const QString nome = QStringLiteral("r%1.pdf").arg(i);
        QVERIFY(teste::escrever_pdf(nome, { teste::recibo_exemplo(i) }));
        ficheiros << dir_->caminho(nome);
    }
    auto proprio = std::make_unique<teste::RelogioFalso>();
    // The engine takes ownership of the clock on the next line, so the reference is taken first.
    // It stays valid for as long as the engine lives.
    teste::RelogioFalso& relogio = *proprio;
    MotorEnvio motor({ ficheiros, cfg, QStringLiteral("Março"), QStringLiteral("2026") }, std::move(proprio));
    // Time moves only when a file has been handled, so file n (from 0) starts at n times the row's
    // minutes, whatever the real run takes.
    connect(&motor, &MotorEnvio::ficheiro_tratado, this,
        [&] { relogio.avancar(std::chrono::minutes(minutos_por_ficheiro)); });
    QStringList guardados;
    connect(&motor, &MotorEnvio::token_renovacao_guardado, this, [&](const QString& t) { guardados << t; });
    QString obtido;
    connect(&motor, &MotorEnvio::terminado, this, [&](const Resumo& r) {
        QStringList por_tentar;
        for (const int i : r.por_tentar) {
            por_tentar << QString::number(i);
        }
        // The file and the reason are added to the text just for a failed renewal; for the other
        // endings the comparison stops at the list of untried files.
        const bool falhou = r.fim == Resumo::Fim::RenovacaoFalhou;
        obtido = QStringLiteral("%1 %2/%3/%4 [%5]")
                     .arg(r.fim == Resumo::Fim::Completo ? QStringLiteral("completo")
                             : falhou                    ? QStringLiteral("renovação falhou")
                                                         : QStringLiteral("outro"))
                     .arg(r.enviados)
                     .arg(r.falhados)
                     .arg(r.nao_tentados())
                     .arg(por_tentar.join(u' '))
            + (falhou ? u' ' + QFileInfo(r.ficheiro).fileName() + u' ' + r.motivo : QString());
    });

    // Runs on the test's own thread, so the slots above are called directly and their results are
    // complete when this returns.
    motor.correr();

    QCOMPARE(obtido, resumo);
    const auto pedidos = autorizacao.pedidos(QStringLiteral("token"));
    QCOMPARE(pedidos.size(), renovacoes);
    // Taken from the expected summary: all 4 files when the run completes, or the 2 sent before
    // the refused renewal.
    const int enviados = resumo.startsWith(QStringLiteral("completo")) ? 4 : 2;
    QCOMPARE(recebidas(), enviados);
    QCOMPARE(linhas_do_log(), enviados); // a file not tried has no row
    // Without rotation there is no new refresh token to keep, so the engine must not announce that
    // it saved one.
    if (!cenario.contains(QStringLiteral("rodar"))) {
        QVERIFY(guardados.isEmpty());
        return;
    }
    // The second renewal presents the token the first one rotated in, and the
    // file ends with the newest.
    QCOMPARE(guardados.size(), 2);
    // The signal carries the encrypted text, so it is decrypted before it is compared with the
    // plain token in the request's form.
    QCOMPARE(desencriptar_senha(guardados[0]),
        pedidos[1][QStringLiteral("formulario")][QStringLiteral("refresh_token")].toString());
    QCOMPARE(valor(carregar_config().config, chaves::token_renovacao_encriptado), guardados[1]);
    QCOMPARE(desencriptar_senha(guardados[1]), autorizacao.ultima_renovacao());
}

// Tokens that last under the margin are renewed before every file: the
// second renewal refused, the window's summary says what was not sent and why.
void TestLoteOAuth::renovacao_recusada_na_janela()
{
    // A life of 240 s is under the 5 minute margin from the moment the token is issued. The
    // requests are one at the start, one before r1.pdf and one before r2.pdf; with at most 2
    // granted, the third is refused after one payslip has gone out.
    teste::ServidorOAuth autorizacao(*ca_,
        { { "renovacoes", QJsonArray { "renovacao-guardada" } }, { "validade", 240 }, { "maximo_renovacoes", 2 } });
    QVERIFY(autorizacao.valido());
    QVERIFY(!guardar_config(conta_oauth(porta_, QStringLiteral("renovacao-guardada"))));
    auto janela = janela_com_recibos();
    QVERIFY(janela);

    janela->enviar_todos();
    QVERIFY(teste::esperar_fim(*janela));

    QCOMPARE(simulacao_->mensagens().size(), std::size_t { 1 });
    // Something was already sent, so the refusal is reported inside the summary and not in an
    // "Erro" box, as it is when the session fails before the first file.
    QCOMPARE(simulacao_->mensagens()[0].titulo, QStringLiteral("Resumo"));
    QCOMPARE(simulacao_->mensagens()[0].texto,
        QStringLiteral("Enviados: 1\nFalhados: 0\nNão enviados: 1 (o acesso à conta expirou e não foi renovado)\n"
                       "A sessão Microsoft 365 já não é válida (invalid_grant: AADSTS70008: The provided "
                       "authorization code or refresh token has expired due to inactivity.). Inicie sessão de novo "
                       "em \"Definições\".\n\n"
                       "r2.pdf — Não enviado (envio interrompido)\n\n")
            + teste::linha_do_registo());
    QCOMPARE(autorizacao.pedidos(QStringLiteral("token")).size(), 3);
    QCOMPARE(recebidas(), 1);
    QCOMPARE(linhas_do_log(), 1);
}

TALONIX_TEST_MAIN(TestLoteOAuth)
#include "tst_lote_oauth.moc"
