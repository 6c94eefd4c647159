#include "batch/log_envios.h"
#include "support/apoio.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

using namespace talonix;

namespace {

struct Linha {
    QString ficheiro;
    QString email;
    bool resultado;
    QString mensagem;
};

QString log() { return QString::fromLatin1(LOG_FILE); }

// The timestamps our rows got, in order: each data row starts a line with one.
QStringList horas_escritas(const QByteArray& bytes)
{
    static const QRegularExpression hora(
        QStringLiteral("^(\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d),"), QRegularExpression::MultilineOption);
    QStringList horas;
    auto it = hora.globalMatch(QString::fromUtf8(bytes));
    while (it.hasNext()) {
        horas << it.next().captured(1);
    }
    return horas;
}

// What Python's csv module writes for the same rows and times, starting from
// `inicial` (null: no file).
QByteArray bytes_do_python(const QByteArray& inicial, const QList<Linha>& linhas, const QStringList& horas)
{
    teste::DiretorioTemporario outro;
    const QString caminho = outro.caminho(QStringLiteral("python.csv"));
    if (!inicial.isNull()) {
        teste::escrever_ficheiro(caminho, inicial);
    }
    QJsonArray json;
    for (qsizetype i = 0; i < linhas.size(); ++i) {
        const auto& l = linhas[i];
        json.append(QJsonArray { horas.value(i), QFileInfo(l.ficheiro).fileName(), l.email,
            l.resultado ? QStringLiteral("Sucesso") : QStringLiteral("Falhou"), l.mensagem });
    }
    const auto python
        = teste::python({ teste::script(QStringLiteral("batch/csv_log.py")), caminho }, QJsonDocument(json).toJson());
    if (python.codigo != 0) {
        qWarning("%s", python.erros.constData());
    }
    return teste::ler_ficheiro(caminho);
}

} // namespace

class TestLogEnvios : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        QFile::remove(log());
        QDir().rmdir(log()); // left by a failed run
    }

    void bytes_iguais_aos_do_python_data();
    void bytes_iguais_aos_do_python();
    void ficheiro_apagado_entre_execucoes_recebe_cabecalho();
    void preparar_nao_muda_o_resultado();
    void falha_de_escrita_e_devolvida_data();
    void falha_de_escrita_e_devolvida();
};

void TestLogEnvios::bytes_iguais_aos_do_python_data()
{
    QTest::addColumn<QByteArray>("inicial");
    QTest::addColumn<QList<Linha>>("linhas");

    const Linha sucesso { QStringLiteral("/recibos/Março/Ana Conceição.pdf"), QStringLiteral("ana@empresa.pt"), true,
        QStringLiteral("Enviado") };
    const Linha sem_email { QStringLiteral("/recibos/b.pdf"), QStringLiteral("-"), false,
        QStringLiteral("Email não encontrado no PDF") };
    const Linha resposta { QStringLiteral("/recibos/c,d.pdf"), QStringLiteral("c@x.pt"), false,
        QStringLiteral("Erro de dados (SMTPDataError): 554 5.7.1 Rejected, \"spam\"\r\n"
                       "second line\nthird") };

    QTest::newRow("ficheiro novo") << QByteArray() << QList<Linha> { sucesso };
    QTest::newRow("varias linhas, um so cabecalho") << QByteArray() << QList<Linha> { sucesso, sem_email, resposta };
    QTest::newRow("ficheiro existente vazio: BOM sem cabecalho") << QByteArray("") << QList<Linha> { sem_email };
    QTest::newRow("ficheiro existente com linhas") << QByteArray("\xEF\xBB\xBF"
                                                                 "Data/Hora,Ficheiro,Email,Resultado,Mensagem\n"
                                                                 "2026-01-01 10:00:00,a.pdf,a@x.pt,Sucesso,Enviado\n")
                                                   << QList<Linha> { resposta, sucesso };
}

void TestLogEnvios::bytes_iguais_aos_do_python()
{
    QFETCH(QByteArray, inicial);
    QFETCH(QList<Linha>, linhas);

    if (!inicial.isNull()) {
        teste::escrever_ficheiro(log(), inicial);
    }
    const QDateTime antes = QDateTime::currentDateTime().addSecs(-1);
    for (const auto& l : linhas) {
        QVERIFY(!registar_log(l.ficheiro, l.email, l.resultado, l.mensagem).has_value());
    }
    const QDateTime depois = QDateTime::currentDateTime().addSecs(1);

    const QByteArray nossos = teste::ler_ficheiro(log());
    const QStringList horas = horas_escritas(nossos.sliced(inicial.size()));
    QCOMPARE(horas.size(), linhas.size());
    for (const auto& h : horas) {
        const QDateTime quando = QDateTime::fromString(h, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        QVERIFY2(quando >= antes.addMSecs(-antes.time().msec()) && quando <= depois, qPrintable(h));
    }
    QCOMPARE(nossos, bytes_do_python(inicial, linhas, horas));
}

void TestLogEnvios::ficheiro_apagado_entre_execucoes_recebe_cabecalho()
{
    QVERIFY(!registar_log(QStringLiteral("a.pdf"), QStringLiteral("a@x.pt"), true, QStringLiteral("Enviado")));
    QVERIFY(QFile::remove(log()));
    QVERIFY(!registar_log(QStringLiteral("/p/b.pdf"), QStringLiteral("-"), false, QStringLiteral("x")));
    const QByteArray bytes = teste::ler_ficheiro(log());
    QVERIFY(bytes.startsWith("\xEF\xBB\xBF"
                             "Data/Hora,Ficheiro,Email,Resultado,Mensagem\n"));
    QCOMPARE(bytes.count('\n'), 2);
    QVERIFY(bytes.endsWith(",b.pdf,-,Falhou,x\n"));
}

void TestLogEnvios::preparar_nao_muda_o_resultado()
{
    // Preparing a new or empty log and then writing gives the bytes a single
    // write would have given.
    QVERIFY(!preparar_log().has_value());
    QCOMPARE(teste::ler_ficheiro(log()),
        QByteArray("\xEF\xBB\xBF"
                   "Data/Hora,Ficheiro,Email,Resultado,Mensagem\n"));
    QVERIFY(!preparar_log().has_value());
    const Linha linha { QStringLiteral("/r/a.pdf"), QStringLiteral("a@x.pt"), true, QStringLiteral("Enviado") };
    QVERIFY(!registar_log(linha.ficheiro, linha.email, linha.resultado, linha.mensagem).has_value());
    const QByteArray nossos = teste::ler_ficheiro(log());
    QCOMPARE(nossos, bytes_do_python(QByteArray(), { linha }, horas_escritas(nossos)));

    QVERIFY(QFile::remove(log()));
    teste::escrever_ficheiro(log(), "");
    QVERIFY(!preparar_log().has_value());
    QVERIFY(!registar_log(linha.ficheiro, linha.email, linha.resultado, linha.mensagem).has_value());
    const QByteArray vazio_antes = teste::ler_ficheiro(log());
    QCOMPARE(vazio_antes, bytes_do_python(QByteArray(""), { linha }, horas_escritas(vazio_antes)));
}

void TestLogEnvios::falha_de_escrita_e_devolvida_data()
{
    // Both fail for root too.
    QTest::addColumn<QString>("no_lugar"); // what the log's name leads to; empty: a folder
    QTest::addColumn<QString>("razao");
    QTest::newRow("pasta") << QString() << QStringLiteral("o ficheiro é uma pasta");
#ifdef Q_OS_LINUX
    QTest::newRow("disco cheio") << QStringLiteral("/dev/full") << QStringLiteral("o disco está cheio");
#endif
}

void TestLogEnvios::falha_de_escrita_e_devolvida()
{
    QFETCH(QString, no_lugar);
    QFETCH(QString, razao);
    QVERIFY(no_lugar.isEmpty() ? QDir().mkdir(log()) : QFile::link(no_lugar, log()));
    const QString sem_erro = QStringLiteral("(sem erro)");
    QCOMPARE(preparar_log().value_or(sem_erro), razao);
    QCOMPARE(registar_log(QStringLiteral("a.pdf"), QStringLiteral("a@x.pt"), true, QStringLiteral("Enviado"))
                 .value_or(sem_erro),
        razao);
    QVERIFY(no_lugar.isEmpty() ? QDir().rmdir(log()) : QFile::remove(log()));
}

TALONIX_TEST_MAIN_CORE(TestLogEnvios)
#include "tst_log_envios.moc"
