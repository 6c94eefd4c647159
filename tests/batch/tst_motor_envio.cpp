// The batch engine without a window: what it sends, logs and signals, in which
// order, and where a stop request takes effect, against a scripted server.
#include "batch/hora_fixa.h"
#include "batch/log_envios.h"
#include "batch/motor_envio.h"
#include "settings/chaves.h"
#include "settings/senha.h"
#include "support/apoio.h"
#include "support/apoio_smtp.h"
#include "support/pdf.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QScopeGuard>
#include <QThread>
#include <QTimer>

#include <memory>
#include <new>

using namespace talonix;

namespace {

const QString sem_pdf = QStringLiteral("sem endereço.pdf");

QString caminho(const QString& nome) { return QDir::current().filePath(nome); }

QString recibo(int n) { return caminho(QStringLiteral("r%1.pdf").arg(n)); }

Lote lote(int porta, const QStringList& ficheiros)
{
    Config config = Config::object();
    config[chaves::email_remetente] = "rh@empresa.pt";
    config[chaves::servidor] = "127.0.0.1";
    config[chaves::porta] = std::to_string(porta);
    config[chaves::senha_encriptada] = encriptar_senha(QStringLiteral("segredo")).token.toStdString();
    config[chaves::assunto] = "Recibo {mes}/{ano}";
    return { ficheiros, config, QStringLiteral("Março"), QStringLiteral("2026") };
}

QString texto_fim(Resumo::Fim fim)
{
    switch (fim) {
    case Resumo::Fim::Completo:
        return QStringLiteral("completo");
    case Resumo::Fim::Parado:
        return QStringLiteral("parado");
    case Resumo::Fim::LoginRecusado:
        return QStringLiteral("login recusado");
    case Resumo::Fim::SemAcesso:
        return QStringLiteral("sem acesso");
    case Resumo::Fim::RegistoFalhou:
        return QStringLiteral("registo falhou");
    case Resumo::Fim::LimiteAtingido:
        return QStringLiteral("limite atingido");
    case Resumo::Fim::RenovacaoFalhou:
        return QStringLiteral("renovação falhou");
    }
    return {};
}

QString texto_resumo(const Resumo& r)
{
    return QStringLiteral("terminado %1 %2/%3/%4")
        .arg(texto_fim(r.fim))
        .arg(r.enviados)
        .arg(r.falhados)
        .arg(r.nao_tentados());
}

// Everything the engine signals, one line per signal, in order; `contexto`
// lives in the thread that takes the signals.
void escutar(MotorEnvio& motor, QObject* contexto, QStringList& sinais)
{
    QObject::connect(&motor, &MotorEnvio::ficheiro_iniciado, contexto, [&sinais](int i, const QString& ficheiro) {
        sinais << QStringLiteral("iniciado %1 %2").arg(i).arg(QFileInfo(ficheiro).fileName());
    });
    QObject::connect(&motor, &MotorEnvio::ficheiro_tratado, contexto,
        [&sinais](int i, const QString& email, bool ok, const QString& mensagem) {
            sinais << QStringLiteral("tratado %1 %2 %3 %4")
                          .arg(i)
                          .arg(email, ok ? QStringLiteral("ok") : QStringLiteral("falhou"), mensagem);
        });
    QObject::connect(&motor, &MotorEnvio::progresso, contexto,
        [&sinais](int valor) { sinais << QStringLiteral("progresso %1").arg(valor); });
    QObject::connect(
        &motor, &MotorEnvio::terminado, contexto, [&sinais](const Resumo& r) { sinais << texto_resumo(r); });
}

// The log's data rows.
QStringList linhas_do_log()
{
    const QString texto = QString::fromUtf8(teste::ler_ficheiro(QString::fromLatin1(LOG_FILE)));
    return texto.split(u'\n', Qt::SkipEmptyParts).mid(1);
}

// A data row written at the fixed time.
QString linha_do_log(const char* campos) { return teste::hora_fixa_no_log + u',' + QString::fromUtf8(campos); }

// The commands of each connection the server saw, in order: "EHLO STARTTLS ...".
QStringList comandos_por_ligacao(const QList<teste::Registo>& registos)
{
    QStringList ligacoes;
    for (const teste::Registo& r : registos) {
        if (r.linha.isEmpty()) {
            continue;
        }
        while (ligacoes.size() < r.ligacao) {
            ligacoes << QString();
        }
        QString& comandos = ligacoes[r.ligacao - 1];
        const QString verbo = r.linha.section(u' ', 0, 0).section(u':', 0, 0);
        comandos += (comandos.isEmpty() ? QString() : QStringLiteral(" ")) + verbo;
        if (verbo == QStringLiteral("RCPT")) {
            comandos += u' ' + r.linha.section(u':', 1);
        }
    }
    return ligacoes;
}

// The product's clock, until the test arms it: then every reading throws, as
// memory running out would.
class RelogioAvariado final : public Relogio {
public:
    explicit RelogioAvariado(const bool& armado)
        : armado_(armado)
    {
    }
    Instante agora() override
    {
        if (armado_) {
            throw std::bad_alloc();
        }
        return real_.agora();
    }
    bool esperar_ate(Instante ate) override { return real_.esperar_ate(ate); }
    void interromper() override { real_.interromper(); }

private:
    const bool& armado_;
    RelogioReal real_;
};

} // namespace

class TestMotorEnvio : public teste::TesteSmtp {
    Q_OBJECT

    // A scripted STARTTLS server whose port stands for 587.
    std::unique_ptr<teste::ServidorRoteiro> servidor(const QJsonObject& atrasos = {})
    {
        return teste::roteiro_no_modo(*ca_, false, {}, { { "atrasos", atrasos } });
    }

    const teste::HoraFixaDoLog hora_;

public:
    TestMotorEnvio()
        : TesteSmtp(teste::tempo_limite_testes_ms, Pasta::PorTeste)
    {
    }

private Q_SLOTS:
    void init()
    {
        TesteSmtp::init();
        for (int i = 1; i <= 3; ++i) {
            QVERIFY(teste::escrever_pdf(recibo(i), { teste::recibo_exemplo(i) }));
        }
        QVERIFY(teste::escrever_pdf(caminho(sem_pdf), { { { teste::linha(QStringLiteral("Recibo sem endereço")) } } }));
    }

    void ficheiros_em_ordem();
    void parar_data();
    void parar();
    void parar_durante_uma_entrega_lenta();
    void excecao_acaba_a_corrida_data();
    void excecao_acaba_a_corrida();
    void parar_durante_uma_leitura_lenta();
};

void TestMotorEnvio::ficheiros_em_ordem()
{
    const auto roteiro = servidor();
    QVERIFY2(roteiro->pronto(), roteiro->erros().constData());
    MotorEnvio motor(lote(roteiro->porta(), { recibo(1), caminho(sem_pdf), recibo(2) }));
    QStringList sinais;
    escutar(motor, this, sinais);

    motor.correr();

    QCOMPARE(sinais,
        (QStringList {
            QStringLiteral("iniciado 0 r1.pdf"),
            QStringLiteral("tratado 0 funcionario1@empresa.pt ok Enviado"),
            QStringLiteral("progresso 33"),
            QStringLiteral("iniciado 1 sem endereço.pdf"),
            QStringLiteral("tratado 1 - falhou Email não encontrado no PDF"),
            QStringLiteral("progresso 66"),
            QStringLiteral("iniciado 2 r2.pdf"),
            QStringLiteral("tratado 2 funcionario2@empresa.pt ok Enviado"),
            QStringLiteral("progresso 100"),
            QStringLiteral("terminado completo 2/1/0"),
        }));
    QCOMPARE(linhas_do_log(),
        (QStringList {
            linha_do_log("r1.pdf,funcionario1@empresa.pt,Sucesso,Enviado"),
            linha_do_log("sem endereço.pdf,-,Falhou,Email não encontrado no PDF"),
            linha_do_log("r2.pdf,funcionario2@empresa.pt,Sucesso,Enviado"),
        }));
    // One login check that sends no mail, then a connection per message.
    const QString login = QStringLiteral("EHLO STARTTLS EHLO AUTH");
    QCOMPARE(comandos_por_ligacao(roteiro->recebido()),
        (QStringList { login + QStringLiteral(" QUIT"),
            login + QStringLiteral(" MAIL RCPT <funcionario1@empresa.pt> DATA QUIT"),
            login + QStringLiteral(" MAIL RCPT <funcionario2@empresa.pt> DATA QUIT") }));
}

void TestMotorEnvio::parar_data()
{
    QTest::addColumn<int>("ao_iniciar");
    QTest::addColumn<QString>("resumo");
    QTest::addColumn<int>("linhas");
    QTest::addColumn<int>("ligacoes");
    // A file whose PDF was not read yet is not tried: nothing of it was sent.
    QTest::newRow("antes de correr: nem o login") << -1 << "terminado parado 0/0/3" << 0 << 0;
    QTest::newRow("no primeiro, antes de o ler") << 0 << "terminado parado 0/0/3" << 0 << 1;
    QTest::newRow("no ultimo, antes de o ler") << 2 << "terminado parado 1/1/1" << 2 << 2;
}

void TestMotorEnvio::parar()
{
    QFETCH(int, ao_iniciar);
    QFETCH(QString, resumo);
    QFETCH(int, linhas);
    QFETCH(int, ligacoes);
    const auto roteiro = servidor();
    QVERIFY2(roteiro->pronto(), roteiro->erros().constData());
    MotorEnvio motor(lote(roteiro->porta(), { recibo(1), caminho(sem_pdf), recibo(2) }));
    if (ao_iniciar < 0) {
        motor.parar();
    }
    connect(&motor, &MotorEnvio::ficheiro_iniciado, this, [&](int i) {
        if (i == ao_iniciar) {
            motor.parar();
        }
    });
    QString obtido;
    connect(&motor, &MotorEnvio::terminado, this, [&](const Resumo& r) { obtido = texto_resumo(r); });

    motor.correr();

    QCOMPARE(obtido, resumo);
    QCOMPARE(linhas_do_log().size(), linhas);
    // Every connection that began ended with QUIT: nothing was cut short.
    const QStringList vistas = comandos_por_ligacao(roteiro->recebido());
    QCOMPARE(vistas.size(), ligacoes);
    for (const QString& comandos : vistas) {
        QVERIFY2(comandos.endsWith(QStringLiteral("QUIT")), qPrintable(comandos));
    }
}

void TestMotorEnvio::parar_durante_uma_entrega_lenta()
{
    // The server holds its acceptance of each message for 2 s.
    const auto roteiro = servidor({ { "FIM_DADOS", 2 } });
    QVERIFY2(roteiro->pronto(), roteiro->erros().constData());
    MotorEnvio motor(lote(roteiro->porta(), { recibo(1), recibo(2), recibo(3) }));
    std::unique_ptr<QThread> fio(QThread::create(&MotorEnvio::correr, &motor));
    motor.moveToThread(fio.get());

    QElapsedTimer desde_o_pedido;
    // The first message is under way: its PDF was read.
    teste::quando_receber(*roteiro, QStringLiteral("MAIL"), this, [&] {
        motor.parar();
        desde_o_pedido.start();
    });
    std::optional<Resumo> resumo;
    qint64 espera_ms = 0;
    connect(&motor, &MotorEnvio::terminado, this, [&](const Resumo& r) {
        resumo = r;
        espera_ms = desde_o_pedido.elapsed();
    });
    fio->start();
    QTRY_VERIFY_WITH_TIMEOUT(resumo.has_value(), 30000);
    QVERIFY(fio->wait(5000));

    QCOMPARE(texto_resumo(*resumo), QStringLiteral("terminado parado 1/0/2"));
    QVERIFY2(espera_ms >= 1500, qPrintable(QString::number(espera_ms))); // it waited for the server
    QCOMPARE(linhas_do_log(), QStringList { linha_do_log("r1.pdf,funcionario1@empresa.pt,Sucesso,Enviado") });
    const QList<teste::Registo> registos = roteiro->recebido();
    QCOMPARE(comandos_por_ligacao(registos).size(), 2);
    QVERIFY(comandos_por_ligacao(registos).last().endsWith(QStringLiteral("DATA QUIT")));
    QVERIFY(std::any_of(registos.begin(), registos.end(), [](const teste::Registo& r) { return r.dados.has_value(); }));
}

void TestMotorEnvio::excecao_acaba_a_corrida_data()
{
    QTest::addColumn<bool>("no_log"); // else in the clock the pace reads before each file
    QTest::addColumn<QString>("resumo");
    QTest::addColumn<QString>("motivo");
    QTest::addColumn<QString>("ficheiro"); // whose row is missing
    // Sent, its row missing: the run stops there, and says which row.
    QTest::newRow("ao escrever a linha do segundo") << true << "terminado registo falhou 2/0/1"
                                                    << "erro inesperado: std::bad_alloc"
                                                    << "r2.pdf";
    QTest::newRow("antes do segundo") << false << "terminado parado 1/0/2"
                                      << "Erro inesperado: std::bad_alloc" << QString();
}

void TestMotorEnvio::excecao_acaba_a_corrida()
{
    QFETCH(bool, no_log);
    QFETCH(QString, resumo);
    QFETCH(QString, motivo);
    QFETCH(QString, ficheiro);
    const auto roteiro = servidor();
    QVERIFY2(roteiro->pronto(), roteiro->erros().constData());
    Lote l = lote(roteiro->porta(), { recibo(1), recibo(2), recibo(3) });
    l.config[chaves::maximo_emails_por_minuto] = "100"; // the pace reads the clock before each file
    bool relogio_avariado = false;
    bool log_avariado = false;
    MotorEnvio motor(std::move(l), std::make_unique<RelogioAvariado>(relogio_avariado));
    const auto hora_do_log = relogio_do_log();
    const auto repor = qScopeGuard([&] { relogio_do_log() = hora_do_log; });
    relogio_do_log() = [&log_avariado, hora_do_log] {
        if (log_avariado) {
            throw std::bad_alloc();
        }
        return hora_do_log();
    };
    // Armed on the engine's thread, as the file begins or after it was handled.
    if (no_log) {
        connect(
            &motor, &MotorEnvio::ficheiro_iniciado, &motor, [&](int i) { log_avariado = i == 1; },
            Qt::DirectConnection);
    } else {
        connect(
            &motor, &MotorEnvio::ficheiro_tratado, &motor, [&](int i) { relogio_avariado = i == 0; },
            Qt::DirectConnection);
    }
    QList<Resumo> terminados;
    connect(&motor, &MotorEnvio::terminado, this, [&](const Resumo& r) { terminados << r; });

    // On a thread of its own, as the window runs it: an exception that left it
    // would end the whole program.
    std::unique_ptr<QThread> fio(QThread::create(&MotorEnvio::correr, &motor));
    motor.moveToThread(fio.get());
    fio->start();
    QVERIFY(fio->wait(60000));
    QCoreApplication::sendPostedEvents(this);

    QCOMPARE(terminados.size(), 1);
    QCOMPARE(texto_resumo(terminados[0]), resumo);
    QCOMPARE(terminados[0].motivo, motivo);
    QCOMPARE(QFileInfo(terminados[0].ficheiro).fileName(), ficheiro);
    QCOMPARE(linhas_do_log(), QStringList { linha_do_log("r1.pdf,funcionario1@empresa.pt,Sucesso,Enviado") });
}

void TestMotorEnvio::parar_durante_uma_leitura_lenta()
{
    // A document that takes minutes to read, then a payslip: a stop one second
    // into the reading ends it at once, and neither file is tried.
    const auto roteiro = servidor();
    QVERIFY2(roteiro->pronto(), roteiro->erros().constData());
    teste::escrever_pdf_hostil(caminho(QStringLiteral("hostil.pdf")));
    MotorEnvio motor(lote(roteiro->porta(), { caminho(QStringLiteral("hostil.pdf")), recibo(1) }));
    std::unique_ptr<QThread> fio(QThread::create(&MotorEnvio::correr, &motor));
    motor.moveToThread(fio.get());
    QStringList sinais;
    escutar(motor, this, sinais);
    QElapsedTimer desde_o_pedido;
    connect(&motor, &MotorEnvio::ficheiro_iniciado, this, [&](int i) {
        if (i == 0) {
            QTimer::singleShot(1000, this, [&] {
                motor.parar();
                desde_o_pedido.start();
            });
        }
    });
    qint64 espera_ms = -1;
    connect(&motor, &MotorEnvio::terminado, this, [&] { espera_ms = desde_o_pedido.elapsed(); });
    fio->start();
    QTRY_VERIFY_WITH_TIMEOUT(espera_ms >= 0, 60000);
    QVERIFY(fio->wait(5000));

    // Well within the 15 s bound of one reading; the margin is for a loaded machine.
    QVERIFY2(espera_ms < 5000, qPrintable(QString::number(espera_ms)));
    QCOMPARE(
        sinais, (QStringList { QStringLiteral("iniciado 0 hostil.pdf"), QStringLiteral("terminado parado 0/0/2") }));
    QVERIFY(linhas_do_log().isEmpty());
    // The login check alone.
    QCOMPARE(comandos_por_ligacao(roteiro->recebido()), QStringList { QStringLiteral("EHLO STARTTLS EHLO AUTH QUIT") });
}

TALONIX_TEST_MAIN(TestMotorEnvio)
#include "tst_motor_envio.moc"
