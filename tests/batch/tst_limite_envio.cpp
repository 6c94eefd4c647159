// The engine and the account's sending limits: the pace of a limited run on a
// clock the test drives (minutes pass at once), a stop while the run waits,
// and the server's replies that end a run because the limit is reached.
#include "batch/motor_envio.h"
#include "batch/relogio_falso.h"
#include "mail/apoio_smtp.h"
#include "mail/envio.h"
#include "mail/smtp.h"
#include "settings/chaves.h"
#include "settings/senha.h"
#include "support/apoio.h"
#include "support/pdf.h"

#include <QApplication>
#include <QDir>
#include <QJsonObject>

#include <algorithm>
#include <memory>

using namespace talonix;
using namespace std::chrono_literals;
using teste::RelogioFalso;

namespace {

// The path is built on the working directory of the moment. As init changes that directory, call
// this and recibo from inside a test, not from a data function.
QString caminho(const QString& nome) { return QDir::current().filePath(nome); }
QString recibo(int n) { return caminho(QStringLiteral("r%1.pdf").arg(n)); }
const QString sem_pdf = QStringLiteral("sem endereço.pdf");

// A run against the local scripted server. The port and the limit are stored as text, like the
// other settings. With `por_minuto` 0 the limit's key is left out altogether, which is how a run
// without a limit is asked for.
Lote lote(int porta, const QStringList& ficheiros, int por_minuto)
{
    Config config = Config::object();
    config[chaves::email_remetente] = "rh@empresa.pt";
    config[chaves::servidor] = "127.0.0.1";
    config[chaves::porta] = std::to_string(porta);
    // The configuration carries the encrypted token and not the password, so the run has to
    // decrypt it as it would with saved settings.
    config[chaves::senha_encriptada] = encriptar_senha(QStringLiteral("segredo")).token.toStdString();
    if (por_minuto > 0) {
        config[chaves::maximo_emails_por_minuto] = std::to_string(por_minuto);
    }
    return { ficheiros, config, QStringLiteral("Março"), QStringLiteral("2026") };
}

// Puts a summary on one line: the end, then sent/failed/not tried, then the indexes still to be
// tried. "parado 2/0/1 [2]" is a stopped run with two files sent, none failed and the file of
// index 2 left.
QString texto_resumo(const Resumo& r)
{
    const char* fim = r.fim == Resumo::Fim::Completo ? "completo"
        : r.fim == Resumo::Fim::Parado               ? "parado"
        : r.fim == Resumo::Fim::LimiteAtingido       ? "limite atingido"
                                                     : "outro";
    QStringList por_tentar;
    for (const int i : r.por_tentar) {
        por_tentar << QString::number(i);
    }
    return QStringLiteral("%1 %2/%3/%4 [%5]")
        .arg(QString::fromLatin1(fim))
        .arg(r.enviados)
        .arg(r.falhados)
        .arg(r.nao_tentados)
        .arg(por_tentar.join(u' '));
}

// How many connections the server saw, and how many carried a message.
std::pair<int, int> ligacoes_e_mensagens(const QList<teste::Registo>& registos)
{
    // The highest connection number serves as the count, which relies on the server numbering them
    // from 1. A message is counted at its MAIL command, so one that is refused later counts too.
    int ligacoes = 0;
    int mensagens = 0;
    for (const teste::Registo& r : registos) {
        ligacoes = std::max(ligacoes, r.ligacao);
        mensagens += r.linha.startsWith(QStringLiteral("MAIL")) ? 1 : 0;
    }
    return { ligacoes, mensagens };
}

// Each value as many times as its group says, in order.
QList<qint64> repetir(std::initializer_list<std::pair<int, qint64>> grupos)
{
    QList<qint64> valores;
    // The groups {2, 0} and {1, 60} give 0, 0, 60.
    for (const auto& [vezes, valor] : grupos) {
        valores.append(QList<qint64>(vezes, valor));
    }
    return valores;
}

// From `primeiro` to `ultimo`, both included, counting up or down.
QList<qint64> de_ate(qint64 primeiro, qint64 ultimo)
{
    QList<qint64> valores;
    // The direction follows from the two ends: de_ate(60, 1) gives the 60 values from 60 down to
    // 1, and equal ends give a single value.
    for (qint64 v = primeiro; primeiro <= ultimo ? v <= ultimo : v >= ultimo; v += primeiro <= ultimo ? 1 : -1) {
        valores << v;
    }
    return valores;
}

} // namespace

// `ca_` is made once and serves all the tests, while `dir_` is new for each test and data row, so
// files and logs of one run are never counted in another.
class TestLimiteEnvio : public QObject {
    Q_OBJECT

    std::unique_ptr<teste::AutoridadeTeste> ca_;
    std::unique_ptr<teste::DiretorioTemporario> dir_;

    // A scripted STARTTLS server whose port stands for 587.
    std::unique_ptr<teste::ServidorRoteiro> servidor(const QJsonObject& respostas = {})
    {
        // `respostas` maps a step of the conversation, such as MAIL or AUTH, to the reply it gets;
        // with none, the server accepts everything.
        return teste::roteiro_no_modo(*ca_, false, respostas);
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Made before any test runs, because servidor dereferences it without a check.
        ca_ = std::make_unique<teste::AutoridadeTeste>(QDir::currentPath());
        QVERIFY(ca_->valida());
        ca_->confiar();
    }

    // The directory comes first: recibo and caminho resolve against the working directory, and the
    // documents must land in the new one.
    void init()
    {
        teste::repor_parametros_smtp();
        dir_ = std::make_unique<teste::DiretorioTemporario>();
        for (int i = 1; i <= 3; ++i) {
            QVERIFY(teste::escrever_pdf(recibo(i), { teste::recibo_exemplo(i) }));
        }
        // This file fails for want of an address, before any connection is opened for it.
        QVERIFY(teste::escrever_pdf(caminho(sem_pdf), { { { teste::linha(QStringLiteral("Recibo sem endereço")) } } }));
    }

    void cleanup()
    {
        // Released here and not by the assignment in init, which would build the new directory
        // first and destroy the old one only afterwards.
        dir_.reset();
        teste::repor_parametros_smtp();
    }

    void ritmo_data();
    void ritmo();
    void parar_durante_a_espera();
    void recusa_por_limite_data();
    void recusa_por_limite();
    void recusa_ao_entrar_data();
    void recusa_ao_entrar();
};

void TestLimiteEnvio::ritmo_data()
{
    QTest::addColumn<int>("por_minuto");
    QTest::addColumn<QStringList>("ficheiros");
    QTest::addColumn<int>("segundos_por_ficheiro");
    // When each file started, in seconds from the first start.
    QTest::addColumn<QList<qint64>>("inicios");
    // The seconds left that the engine reported while it waited.
    QTest::addColumn<QList<qint64>>("contagem");

    // Names only: each test gets its own working directory after this runs.
    const QStringList setenta(70, QStringLiteral("r1.pdf"));
    // Deliveries take no time here, so files 0 to 29 start at 0 s and use up the minute. File 30
    // waits 60 s, with a countdown from 60 to 1, and files 30 to 59 start at 60 s. File 60 waits
    // again, and the last ten start at 120 s.
    QTest::newRow("70 a 30 por minuto, entregas instantaneas")
        << 30 << setenta << 0 << repetir({ { 30, 0 }, { 30, 60 }, { 10, 120 } }) << de_ate(60, 1) + de_ate(60, 1);
    // A window that slides: file 30 waits for the minute of file 0, file 31
    // for that of file 1, which is already over.
    QTest::newRow("70 a 30 por minuto, 1 s por ficheiro")
        << 30 << setenta << 1 << de_ate(0, 29) + de_ate(60, 89) + de_ate(120, 129) << de_ate(30, 1) + de_ate(30, 1);
    // With two per minute, r1 and r2 take both turns at 0 s although the file without an address
    // comes between them; r3 is the one that waits until 60 s. Had that file taken a turn, r2
    // would have waited.
    QTest::newRow("um ficheiro sem endereco nao gasta a vez")
        << 2 << QStringList { QStringLiteral("r1.pdf"), sem_pdf, QStringLiteral("r2.pdf"), QStringLiteral("r3.pdf") }
        << 0 << QList<qint64> { 0, 0, 0, 60 } << de_ate(60, 1);
    // The starts still go from 0 to 69 s, because the clock moves on by one second after each
    // file, but no wait is reported.
    QTest::newRow("sem limite") << 0 << setenta << 1 << de_ate(0, 69) << QList<qint64> {};
}

void TestLimiteEnvio::ritmo()
{
    QFETCH(int, por_minuto);
    QFETCH(QStringList, ficheiros);
    QFETCH(int, segundos_por_ficheiro);
    QFETCH(QList<qint64>, inicios);
    QFETCH(QList<qint64>, contagem);
    for (QString& nome : ficheiros) {
        nome = caminho(nome);
    }
    const auto roteiro = servidor();
    QVERIFY2(roteiro->pronto(), roteiro->erros().constData());
    // The engine takes over the clock, and the reference is kept to go on driving it. Moving the
    // unique_ptr does not move the object, so the reference stays good as long as `motor` lives.
    auto proprio = std::make_unique<RelogioFalso>();
    RelogioFalso& relogio = *proprio;
    MotorEnvio motor(lote(roteiro->porta(), ficheiros, por_minuto), std::move(proprio));

    QList<qint64> vistos;
    // Sender and receiver share a thread, so the slot runs inside the emit and reads the clock at
    // the very moment the file starts.
    connect(&motor, &MotorEnvio::ficheiro_iniciado, this, [&] { vistos << relogio.decorrido_ns(); });
    // Between waits this is the one thing that moves the clock: a file's duration is added once it
    // has been dealt with, whether it was sent or failed.
    connect(&motor, &MotorEnvio::ficheiro_tratado, this,
        [&] { relogio.avancar(std::chrono::seconds(segundos_por_ficheiro)); });
    // In the row with 1 s per file, the first 30 files end at 30 s while the first turn is free
    // again at 60 s, so the countdown goes from 30 to 1. The same happens at 90 s, before file 60.
    QList<qint64> segundos;
    connect(&motor, &MotorEnvio::a_aguardar_limite, this, [&](int s, int limite) {
        // In a lambda, a failing QCOMPARE leaves just the lambda: the failure is recorded and the
        // run goes on, without this value in `segundos`.
        QCOMPARE(limite, por_minuto);
        segundos << s;
    });
    QString resumo;
    connect(&motor, &MotorEnvio::terminado, this, [&](const Resumo& r) { resumo = texto_resumo(r); });

    // The whole run takes place inside this call, on this thread, so everything the slots
    // collected can be checked straight after it.
    motor.correr();

    // Files without an address are expected to fail and all the others to be sent: the row with
    // four files gives "completo 3/1/0 []".
    const int enderecos = static_cast<int>(ficheiros.size() - ficheiros.count(caminho(sem_pdf)));
    QCOMPARE(resumo, QStringLiteral("completo %1/%2/0 []").arg(enderecos).arg(ficheiros.size() - enderecos));
    QList<qint64> esperados;
    for (const qint64 s : inicios) {
        esperados << std::chrono::nanoseconds(std::chrono::seconds(s)).count();
    }
    QCOMPARE(vistos, esperados);
    QCOMPARE(segundos, contagem);
    // One connection more than messages, for the login check at the start. The file without an
    // address adds neither: four connections and three messages in its row.
    QCOMPARE(ligacoes_e_mensagens(roteiro->recebido()), std::make_pair(enderecos + 1, enderecos));
    if (por_minuto == 0) {
        QCOMPARE(relogio.consultas, 0); // no limit: the clock is never read, nor waited on
    }
}

// "Parar" while the run waits for its turn ends the wait at once, with the
// file that waited not tried.
void TestLimiteEnvio::parar_durante_a_espera()
{
    const auto roteiro = servidor();
    QVERIFY2(roteiro->pronto(), roteiro->erros().constData());
    auto proprio = std::make_unique<RelogioFalso>();
    RelogioFalso& relogio = *proprio;
    // Two per minute and three files: the first two go at once and the third has to wait.
    MotorEnvio motor(lote(roteiro->porta(), { recibo(1), recibo(2), recibo(3) }, 2), std::move(proprio));
    QList<int> segundos;
    connect(&motor, &MotorEnvio::a_aguardar_limite, this, [&](int s) {
        segundos << s;
        // The stop is asked for from inside the first report of the wait, so a second value in
        // `segundos` would mean that the engine had gone on counting.
        motor.parar();
    });
    QString resumo;
    connect(&motor, &MotorEnvio::terminado, this, [&](const Resumo& r) { resumo = texto_resumo(r); });

    motor.correr();

    QCOMPARE(segundos, QList<int> { 60 });
    QCOMPARE(relogio.decorrido_ns(), qint64 { 0 }); // the wait did not run its course
    // Indexes count from 0, so the 2 in brackets is recibo(3). The two files already sent keep
    // their place in the summary.
    QCOMPARE(resumo, QStringLiteral("parado 2/0/1 [2]"));
    QCOMPARE(ligacoes_e_mensagens(roteiro->recebido()), std::make_pair(3, 2));
}

void TestLimiteEnvio::recusa_por_limite_data()
{
    QTest::addColumn<QString>("passo"); // the command whose reply is scripted
    QTest::addColumn<QString>("resposta");
    QTest::addColumn<QString>("resultado"); // the first file's outcome text
    QTest::addColumn<bool>("para");

    // Takes plain literals to keep the rows short. The reply and the outcome are read as UTF-8,
    // because the outcome texts have accents.
    const auto linha = [](const char* nome, const char* passo, const char* resposta, const char* resultado, bool para) {
        QTest::newRow(nome) << QString::fromLatin1(passo) << QString::fromUtf8(resposta) << QString::fromUtf8(resultado)
                            << para;
    };
    // The outcome's form depends on the step: a refusal at MAIL ends with the sender in brackets,
    // one at RCPT starts with the recipient, and one at DATA or after the data has the reply
    // alone.
    linha("Exchange, ritmo do cliente", "MAIL",
        "421 4.4.2 Message submission rate for this client has exceeded the configured limit",
        "Remetente rejeitado (SMTPSenderRefused): 421 4.4.2 Message submission rate for this client has exceeded "
        "the configured limit (rh@empresa.pt)",
        true);
    linha("Google, ritmo invulgar", "RCPT",
        "421 4.7.0 Our system has detected an unusual rate of unsolicited mail originating from your IP address.",
        "Destinatário rejeitado (SMTPRecipientsRefused): funcionario1@empresa.pt: 421 4.7.0 Our system has detected "
        "an unusual rate of unsolicited mail originating from your IP address.",
        true);
    // The word counts in upper or lower case.
    linha("4.7.0 com Rate em maiuscula", "MAIL", "450 4.7.0 Rate limit exceeded, try again later",
        "Remetente rejeitado (SMTPSenderRefused): 450 4.7.0 Rate limit exceeded, try again later (rh@empresa.pt)",
        true);
    // The text says nothing of a rate: here 451 with a 4.7 code is enough. The row with 451 4.3.0
    // below is its counterpart and does not end the run.
    linha("Exchange Online, 451 4.7.x", "RCPT", "451 4.7.500 Access denied, please try again later",
        "Destinatário rejeitado (SMTPRecipientsRefused): funcionario1@empresa.pt: 451 4.7.500 Access denied, please "
        "try again later",
        true);
    linha("Google, quota diaria ao DATA", "DATA", "550 5.4.5 Daily user sending limit exceeded.",
        "Erro de dados (SMTPDataError): 550 5.4.5 Daily user sending limit exceeded.", true);
    // In a reply of several lines the 550 is kept once, at the start, and the lines are joined by
    // a line feed; the 5.4.5 of the second line belongs to its text and stays.
    linha("Google, quota diaria depois dos dados, em varias linhas", "FIM_DADOS",
        "550-5.4.5 Daily user sending limit exceeded. For more information on Gmail\n"
        "550 5.4.5 sending limits go to https://support.google.com/a/answer/166852 - gsmtp",
        "Erro de dados (SMTPDataError): 550 5.4.5 Daily user sending limit exceeded. For more information on Gmail\n"
        "5.4.5 sending limits go to https://support.google.com/a/answer/166852 - gsmtp",
        true);
    // 5.2.0 alone does not decide: the quota named in the text does. The row "5.2.0 sem quota" has
    // the same codes and lets the run go on.
    linha("Exchange Online, quota de envio", "FIM_DADOS",
        "554 5.2.0 STOREDRV.Submission.Exception:SubmissionQuotaExceededException; Failed to process message",
        "Erro de dados (SMTPDataError): 554 5.2.0 "
        "STOREDRV.Submission.Exception:SubmissionQuotaExceededException; Failed to process message",
        true);

    // From here on the replies fail their own file and the run continues.
    linha("destinatario desconhecido", "RCPT", "550 5.1.1 User unknown",
        "Destinatário rejeitado (SMTPRecipientsRefused): funcionario1@empresa.pt: 550 5.1.1 User unknown", false);
    // The same 421 4.7.0 as in the row "Google, ritmo invulgar", but without the word "rate", so
    // it is taken as a passing fault.
    linha("4.7.0 sem falar de ritmo", "MAIL", "421 4.7.0 Temporary System Problem. Try again later.",
        "Remetente rejeitado (SMTPSenderRefused): 421 4.7.0 Temporary System Problem. Try again later. "
        "(rh@empresa.pt)",
        false);
    // "separate" ends in "rate", so a plain search for those letters would stop the run by
    // mistake; the word has to stand by itself.
    linha("4.7.0 com rate dentro de outra palavra", "RCPT", "450 4.7.0 Please separate the recipients",
        "Destinatário rejeitado (SMTPRecipientsRefused): funcionario1@empresa.pt: 450 4.7.0 Please separate the "
        "recipients",
        false);
    linha("5.2.0 sem quota", "FIM_DADOS", "554 5.2.0 STOREDRV.Deliver.Exception:StoragePermanentException",
        "Erro de dados (SMTPDataError): 554 5.2.0 STOREDRV.Deliver.Exception:StoragePermanentException", false);
    linha("451 fora de 4.7", "FIM_DADOS", "451 4.3.0 Mail server temporarily rejected message.",
        "Erro de dados (SMTPDataError): 451 4.3.0 Mail server temporarily rejected message.", false);
    // The text is that of the daily limit and the code begins with 5.4.5, so this row fails if the
    // code is compared by its beginning and not as a whole.
    linha("5.4.50 nao e 5.4.5", "FIM_DADOS", "550 5.4.50 Daily user sending limit exceeded.",
        "Erro de dados (SMTPDataError): 550 5.4.50 Daily user sending limit exceeded.", false);
}

// A reply that names the account's limit ends the run after its file, which is
// logged as any failure; nothing after it is tried, nothing is tried again.
void TestLimiteEnvio::recusa_por_limite()
{
    QFETCH(QString, passo);
    QFETCH(QString, resposta);
    QFETCH(QString, resultado);
    QFETCH(bool, para);
    // The scripted reply is given on every connection, so when the run is not ended all three
    // files fail in the same way.
    const auto roteiro = servidor({ { passo, resposta } });
    QVERIFY2(roteiro->pronto(), roteiro->erros().constData());
    // No limit per minute is set, so nothing but the server's reply can end this run early.
    MotorEnvio motor(lote(roteiro->porta(), { recibo(1), recibo(2), recibo(3) }, 0));
    QStringList tratados;
    connect(&motor, &MotorEnvio::ficheiro_tratado, this, [&](int i, const QString&, bool ok, const QString& mensagem) {
        // The outcome and the message go in through one arg call, which fills both places in a
        // single pass, so a percent sign in the server's text is not taken for a place to fill.
        tratados << QStringLiteral("%1 %2 %3").arg(i).arg(ok ? "ok" : "falhou", mensagem);
    });
    QString resumo;
    connect(&motor, &MotorEnvio::terminado, this, [&](const Resumo& r) { resumo = texto_resumo(r); });

    motor.correr();

    // value(0) gives an empty string if no file was dealt with, so the check fails instead of
    // reading outside the list.
    QCOMPARE(tratados.value(0), QStringLiteral("0 falhou ") + resultado);
    QCOMPARE(tratados.size(), qsizetype { para ? 1 : 3 });
    QCOMPARE(resumo, para ? QStringLiteral("limite atingido 0/1/2 [1 2]") : QStringLiteral("completo 0/3/0 []"));
    const QString log = QString::fromUtf8(teste::ler_ficheiro(QStringLiteral("log_envios.csv")));
    // The log is written in the working directory, which is new for each row, so the count covers
    // this run alone.
    QCOMPARE(log.count(QStringLiteral(",Falhou,")), qsizetype { para ? 1 : 3 });
    // The login check, then one connection per file tried.
    QCOMPARE(ligacoes_e_mensagens(roteiro->recebido()).first, para ? 2 : 4);
}

void TestLimiteEnvio::recusa_ao_entrar_data()
{
    QTest::addColumn<QString>("passo");
    QTest::addColumn<QString>("resposta");
    QTest::addColumn<QString>("resultado");
    QTest::addColumn<bool>("limite");
    QTest::newRow("saudacao, ritmo") << "saudacao"
                                     << "421 4.7.0 Connection rate limit exceeded"
                                     << "Falha de ligação (SMTPConnectError): 421 4.7.0 Connection rate limit exceeded"
                                     << true;
    QTest::newRow("AUTH, ritmo") << "AUTH"
                                 << "451 4.7.0 Temporary server error, rate limit exceeded"
                                 << "Autenticação falhou (SMTPAuthenticationError): 451 4.7.0 Temporary server "
                                    "error, rate limit exceeded"
                                 << true;
    // Same step as the row before, and the login fails in both; the wrong password must not be
    // reported as a limit.
    QTest::newRow("AUTH, senha errada") << "AUTH"
                                        << "535 5.7.8 Username and Password not accepted"
                                        << "Autenticação falhou (SMTPAuthenticationError): 535 5.7.8 Username and "
                                           "Password not accepted"
                                        << false;
}

// Every file of a run logs in anew, so the limit can also be named before the
// envelope: in the greeting or in the reply to AUTH.
void TestLimiteEnvio::recusa_ao_entrar()
{
    QFETCH(QString, passo);
    QFETCH(QString, resposta);
    QFETCH(QString, resultado);
    QFETCH(bool, limite);
    const auto roteiro = servidor({ { passo, resposta } });
    QVERIFY2(roteiro->pronto(), roteiro->erros().constData());

    // The sending function is called directly, because in a run of the engine the login check
    // would meet the scripted reply before any file. The batch is built just for its
    // configuration, hence the empty list.
    const ResultadoEnvio r = enviar_email_universal(lote(roteiro->porta(), {}, 0).config,
        QStringLiteral("ana@empresa.pt"), recibo(1), QStringLiteral("Março"), QStringLiteral("2026"), {}, {});

    QCOMPARE(r.mensagem, resultado);
    // The flag is separate from the message: all three rows fail, and it alone tells a limit from
    // any other failure.
    QCOMPARE(r.limite_de_envio, limite);
}

TALONIX_TEST_MAIN(TestLimiteEnvio)
#include "tst_limite_envio.moc"
