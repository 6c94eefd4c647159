/*
 * Checks the send log by calling `registar_log` and `preparar_log` on the real log path and
 * comparing the bytes left there with what Python's csv module writes for the same rows. Both
 * calls return an empty optional on success and the reason as text on failure. Comparisons with
 * fixed bytes need a `HoraFixaDoLog` alive while rows are written, because the expected rows carry
 * that fixed time. The failure tests put a folder, a full device or a file size limit in the way,
 * then check the reason, and after the size limit also that the file kept its old bytes and takes
 * the next row whole.
 */
#include "batch/hora_fixa.h"
#include "batch/log_envios.h"
#include "support/apoio.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

#ifdef Q_OS_UNIX
#include <sys/resource.h>

#include <csignal>
#endif

using namespace talonix;

namespace {

// One row as the caller of `registar_log` gives it. The log differs from it: it keeps only the
// file name of `ficheiro`, and turns `resultado` into "Sucesso" or "Falhou".
struct Linha {
    QString ficheiro;
    QString email;
    bool resultado;
    QString mensagem;
};

QString log() { return QString::fromLatin1(LOG_FILE); }

// What Python's csv module writes for the same rows, each at the fixed time,
// starting from `inicial` (null: no file).
QByteArray bytes_do_python(const QByteArray& inicial, const QList<Linha>& linhas)
{
    // The reference file lives in a folder of its own, so building it cannot touch the log under
    // test.
    teste::DiretorioTemporario outro;
    const QString caminho = outro.caminho(QStringLiteral("python.csv"));
    // Null and empty are different cases: `QByteArray()` leaves no file, while `QByteArray("")`
    // creates one of zero bytes, which gets the BOM but no header.
    if (!inicial.isNull()) {
        teste::escrever_ficheiro(caminho, inicial);
    }
    // The file name and the result word are worked out here, apart from `registar_log`, so that an
    // error there shows up as a difference.
    QJsonArray json;
    for (const Linha& l : linhas) {
        json.append(QJsonArray { teste::hora_fixa_no_log, QFileInfo(l.ficheiro).fileName(), l.email,
            l.resultado ? QStringLiteral("Sucesso") : QStringLiteral("Falhou"), l.mensagem });
    }
    const auto python
        = teste::python({ teste::script(QStringLiteral("batch/csv_log.py")), caminho }, QJsonDocument(json).toJson());
    // A failing script does not stop the test here; the warning gives the reason next to the
    // comparison the caller makes.
    if (python.codigo != 0) {
        qWarning("%s", python.erros.constData());
    }
    return teste::ler_ficheiro(caminho);
}

// The log's records as Python's csv module reads them.
QList<QStringList> lido_pelo_python()
{
    const auto python = teste::python({ teste::script(QStringLiteral("batch/ler_csv.py")), log() });
    if (python.codigo != 0) {
        qWarning("%s", python.erros.constData());
    }
    QList<QStringList> registos;
    // The header counts as a record too, so a log with one row yields two lists.
    for (const auto& registo : QJsonDocument::fromJson(python.saida).array()) {
        registos << registo.toVariant().toStringList();
    }
    return registos;
}

// The five fields expected when the row is read back, in the header's order. They match only rows
// written while the fixed time was set.
QStringList campos(const Linha& l)
{
    return { teste::hora_fixa_no_log, QFileInfo(l.ficheiro).fileName(), l.email,
        l.resultado ? QStringLiteral("Sucesso") : QStringLiteral("Falhou"), l.mensagem };
}

std::optional<QString> registar(const Linha& l) { return registar_log(l.ficheiro, l.email, l.resultado, l.mensagem); }

// The literal is split after the BOM because a hex escape takes every hex digit that follows: the
// "Da" of "Data" would otherwise be read as part of `\xBF`.
const QByteArray cabecalho = "\xEF\xBB\xBF"
                             "Data/Hora,Ficheiro,Email,Resultado,Mensagem\n";

#ifdef Q_OS_UNIX
// While it lives, no file of this process grows past `bytes`: a write beyond
// it stores what fits and then fails (EFBIG; the signal that would end the
// process is ignored), as a write to a full disk does (ENOSPC). Only the call
// under test may run meanwhile: the test's own output could be cut too.
class TamanhoMaximo {
public:
    explicit TamanhoMaximo(qint64 bytes)
    {
        // The old limit is saved first: the destructor puts it back, and the new one is built from
        // it.
        getrlimit(RLIMIT_FSIZE, &anterior_);
        // The signal is ignored before the limit drops, so no write can meet the limit while the
        // signal would still end the process.
        sinal_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limite = anterior_;
        // Only the soft limit is lowered. With the hard limit unchanged, an unprivileged process
        // can raise the soft one again in the destructor.
        limite.rlim_cur = static_cast<rlim_t>(bytes);
        posto_ = setrlimit(RLIMIT_FSIZE, &limite) == 0;
    }
    ~TamanhoMaximo()
    {
        // Reverse order of the constructor: the limit is lifted before the signal gets its old
        // handling back.
        setrlimit(RLIMIT_FSIZE, &anterior_);
        std::signal(SIGXFSZ, sinal_);
    }
    // A copy would restore the limit and the signal a second time, perhaps while another object
    // still relies on them.
    TamanhoMaximo(const TamanhoMaximo&) = delete;
    TamanhoMaximo& operator=(const TamanhoMaximo&) = delete;

    bool posto() const { return posto_; }

private:
    rlimit anterior_ {};
    void (*sinal_)(int) = nullptr;
    bool posto_ = false;
};
#endif

} // namespace

// Qt Test runs each test once per row of the `_data` function of the same name, and calls `init`
// before every such run, so no row sees the log of the one before.
class TestLogEnvios : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        // `QFile::remove` does not delete a folder, hence the `rmdir` after it. The results are
        // ignored because usually there is nothing to remove.
        QFile::remove(log());
        QDir().rmdir(log()); // left by a failed run
    }

    void bytes_iguais_aos_do_python_data();
    void bytes_iguais_aos_do_python();
    void hora_local_da_escrita();
    void ficheiro_apagado_entre_execucoes_recebe_cabecalho();
    void preparar_nao_muda_o_resultado();
    void falha_de_escrita_e_devolvida_data();
    void falha_de_escrita_e_devolvida();
    void disco_cheio_nao_deixa_linha_cortada_data();
    void disco_cheio_nao_deixa_linha_cortada();
    void linha_cortada_por_outro_e_terminada_data();
    void linha_cortada_por_outro_e_terminada();
};

void TestLogEnvios::bytes_iguais_aos_do_python_data()
{
    QTest::addColumn<QByteArray>("inicial");
    QTest::addColumn<QList<Linha>>("linhas");

    const Linha sucesso { QStringLiteral("/recibos/Março/Ana Conceição.pdf"), QStringLiteral("ana@empresa.pt"), true,
        QStringLiteral("Enviado") };
    const Linha sem_email { QStringLiteral("/recibos/b.pdf"), QStringLiteral("-"), false,
        QStringLiteral("Email não encontrado no PDF") };
    // The comma in the file name, and the quotes, CRLF and bare LF in the message, force quoting:
    // this one record spans three lines of the file.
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
    const teste::HoraFixaDoLog hora;
    // Each call opens the question of the header anew, so several rows in a row show that it is
    // written once only.
    for (const auto& l : linhas) {
        QVERIFY(!registar_log(l.ficheiro, l.email, l.resultado, l.mensagem).has_value());
    }
    QCOMPARE(teste::ler_ficheiro(log()), bytes_do_python(inicial, linhas));
}

void TestLogEnvios::hora_local_da_escrita()
{
    // The log keeps whole seconds: a write at 10:00:05.700 reads back as 10:00:05.000, earlier
    // than the moment it happened. The margin of a second, and dropping the milliseconds of
    // `antes` below, allow for that.
    const QDateTime antes = QDateTime::currentDateTime().addSecs(-1);
    QVERIFY(!registar_log(QStringLiteral("/r/a.pdf"), QStringLiteral("a@x.pt"), true, QStringLiteral("Enviado")));
    const QDateTime depois = QDateTime::currentDateTime().addSecs(1);

    const QList<QByteArray> linhas = teste::ler_ficheiro(log()).split('\n');
    // Three pieces: the header, the row, and the empty rest after the final newline.
    QCOMPARE(linhas.size(), 3);
    static const QRegularExpression forma(
        QStringLiteral("^(\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d),a.pdf,a@x.pt,Sucesso,Enviado$"));
    const auto hora = forma.match(QString::fromUtf8(linhas[1]));
    QVERIFY2(hora.hasMatch(), linhas[1].constData());
    const QDateTime quando = QDateTime::fromString(hora.captured(1), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    QVERIFY2(quando >= antes.addMSecs(-antes.time().msec()) && quando <= depois, linhas[1].constData());
}

void TestLogEnvios::ficheiro_apagado_entre_execucoes_recebe_cabecalho()
{
    const teste::HoraFixaDoLog hora;
    QVERIFY(!registar_log(QStringLiteral("a.pdf"), QStringLiteral("a@x.pt"), true, QStringLiteral("Enviado")));
    // Removing the log between two calls of one process shows that the header depends on the file
    // found at each write, not on an earlier call.
    QVERIFY(QFile::remove(log()));
    QVERIFY(!registar_log(QStringLiteral("/p/b.pdf"), QStringLiteral("-"), false, QStringLiteral("x")));
    QCOMPARE(teste::ler_ficheiro(log()),
        QByteArray("\xEF\xBB\xBF"
                   "Data/Hora,Ficheiro,Email,Resultado,Mensagem\n"
                   "2026-03-01 09:05:07,b.pdf,-,Falhou,x\n"));
}

void TestLogEnvios::preparar_nao_muda_o_resultado()
{
    // Preparing a new or empty log and then writing gives the bytes a single
    // write would have given.
    const teste::HoraFixaDoLog hora;
    QVERIFY(!preparar_log().has_value());
    QCOMPARE(teste::ler_ficheiro(log()),
        QByteArray("\xEF\xBB\xBF"
                   "Data/Hora,Ficheiro,Email,Resultado,Mensagem\n"));
    // A second preparation must add nothing; a repeated header would show in the comparison below.
    QVERIFY(!preparar_log().has_value());
    const Linha linha { QStringLiteral("/r/a.pdf"), QStringLiteral("a@x.pt"), true, QStringLiteral("Enviado") };
    QVERIFY(!registar_log(linha.ficheiro, linha.email, linha.resultado, linha.mensagem).has_value());
    QCOMPARE(teste::ler_ficheiro(log()), bytes_do_python(QByteArray(), { linha }));

    QVERIFY(QFile::remove(log()));
    // An existing empty file must still end up with the BOM and no header, even though it was
    // prepared first.
    teste::escrever_ficheiro(log(), "");
    QVERIFY(!preparar_log().has_value());
    QVERIFY(!registar_log(linha.ficheiro, linha.email, linha.resultado, linha.mensagem).has_value());
    QCOMPARE(teste::ler_ficheiro(log()), bytes_do_python(QByteArray(""), { linha }));
}

void TestLogEnvios::falha_de_escrita_e_devolvida_data()
{
    // Both fail for root too.
    QTest::addColumn<QString>("no_lugar"); // what the log's name leads to; empty: a folder
    QTest::addColumn<QString>("razao");
    QTest::newRow("pasta") << QString() << QStringLiteral("o ficheiro é uma pasta");
#ifdef Q_OS_LINUX
    // `/dev/full` can be opened, but every write to it fails with ENOSPC, so the error appears
    // only when bytes are really written out.
    QTest::newRow("disco cheio") << QStringLiteral("/dev/full") << QStringLiteral("o disco está cheio");
#endif
}

void TestLogEnvios::falha_de_escrita_e_devolvida()
{
    QFETCH(QString, no_lugar);
    QFETCH(QString, razao);
    QVERIFY(no_lugar.isEmpty() ? QDir().mkdir(log()) : QFile::link(no_lugar, log()));
    // Stands in for a missing error, so an unexpected success shows as a readable mismatch.
    const QString sem_erro = QStringLiteral("(sem erro)");
    QCOMPARE(preparar_log().value_or(sem_erro), razao);
    QCOMPARE(registar_log(QStringLiteral("a.pdf"), QStringLiteral("a@x.pt"), true, QStringLiteral("Enviado"))
                 .value_or(sem_erro),
        razao);
    // For the link this removes the link itself, not the device it leads to.
    QVERIFY(no_lugar.isEmpty() ? QDir().rmdir(log()) : QFile::remove(log()));
}

void TestLogEnvios::disco_cheio_nao_deixa_linha_cortada_data()
{
    QTest::addColumn<QByteArray>("inicial"); // null: no file
    QTest::addColumn<int>("cabe"); // how many bytes beyond it still fit
    QTest::addColumn<bool>("preparar"); // the check before a batch instead of a row

    const QByteArray com_linha = cabecalho + "2026-01-01 10:00:00,a.pdf,a@x.pt,Sucesso,Enviado\n";
    // Twenty bytes hold exactly "2026-03-01 09:05:07,", the time and its comma, so the cut falls
    // before the file name.
    QTest::newRow("a meio da linha") << com_linha << 20 << false;
    QTest::newRow("nem um byte") << com_linha << 0 << false;
    // Ten bytes are the three of the BOM and "Data/Ho".
    QTest::newRow("ficheiro novo, a meio do cabecalho") << QByteArray() << 10 << false;
    // The whole header fits and then "2026-" of the row, so undoing the write must take the header
    // away too.
    QTest::newRow("ficheiro novo, a meio da linha") << QByteArray() << int(cabecalho.size()) + 5 << false;
    QTest::newRow("ficheiro vazio, a meio do BOM") << QByteArray("") << 2 << false;
    QTest::newRow("preparar um ficheiro novo") << QByteArray() << 10 << true;
}

void TestLogEnvios::disco_cheio_nao_deixa_linha_cortada()
{
#ifndef Q_OS_UNIX
    QSKIP("A size limit on a process's files is a POSIX facility (RLIMIT_FSIZE).");
#else
    QFETCH(QByteArray, inicial);
    QFETCH(int, cabe);
    QFETCH(bool, preparar);
    if (!inicial.isNull()) {
        teste::escrever_ficheiro(log(), inicial);
    }
    const teste::HoraFixaDoLog hora;
    const Linha perdida { QStringLiteral("/r/perdida.pdf"), QStringLiteral("p@x.pt"), true, QStringLiteral("Enviado") };
    const Linha seguinte { QStringLiteral("/r/b.pdf"), QStringLiteral("b@x.pt"), false,
        QStringLiteral("Erro de dados (SMTPDataError): 552 caixa cheia") };

    std::optional<QString> erro;
    bool limitado = false;
    {
        // The limit counts from the start of the file, so the initial size is added: what remains
        // for the call is exactly `cabe` bytes. The block ends before any check is made.
        const TamanhoMaximo limite(inicial.size() + cabe);
        limitado = limite.posto();
        erro = preparar ? preparar_log() : registar(perdida);
    }
    QVERIFY(limitado);
    QCOMPARE(erro.value_or(QStringLiteral("(sem erro)")),
        QStringLiteral("o ficheiro ultrapassa o tamanho máximo que o sistema permite"));
    // All or nothing: the file is as it was, or not there when it was not.
    QCOMPARE(QFileInfo::exists(log()), !inicial.isNull());
    // A null and an empty `QByteArray` compare equal, so this alone could not tell a missing file
    // from an empty one; the existence check above does.
    QCOMPARE(teste::ler_ficheiro(log()), inicial);

    // Space again: the next row is a row of its own.
    QVERIFY(!registar(seguinte).has_value());
    // The expected bytes leave out `perdida` entirely, as if it had never been tried.
    QCOMPARE(teste::ler_ficheiro(log()), bytes_do_python(inicial, { seguinte }));
    const QList<QStringList> registos = lido_pelo_python();
    QVERIFY(!registos.isEmpty());
    QCOMPARE(registos.last(), campos(seguinte));
    // A remnant joined to the next row would give a record with another number of fields.
    for (const QStringList& registo : registos) {
        QCOMPARE(registo.size(), 5);
    }
#endif
}

void TestLogEnvios::linha_cortada_por_outro_e_terminada_data()
{
    QTest::addColumn<QByteArray>("inicial");
    QTest::addColumn<QByteArray>("terminado"); // the file once its last line is ended
    QTest::addColumn<int>("registos"); // how many records Python reads before the new row

    const QByteArray cortada = cabecalho + "2026-01-01 10:00:00,a.pdf,a@x.pt,Suc";
    QTest::newRow("linha sem fim") << cortada << cortada + '\n' << 2;
    // Only the newline is missing, so ending the line restores the full header, which Python reads
    // as one record.
    QTest::newRow("so o cabecalho, sem fim") << cabecalho.chopped(1) << cabecalho << 1;
    // The file stops between CR and LF; a single LF completes the pair.
    QTest::newRow("fim de linha do Windows a meio") << cortada + '\r' << cortada + "\r\n" << 2;
    // No line has begun after the BOM, so no newline may be added and the new row follows it
    // directly.
    QTest::newRow("so o BOM: nada por terminar") << QByteArray("\xEF\xBB\xBF") << QByteArray("\xEF\xBB\xBF") << 0;
}

void TestLogEnvios::linha_cortada_por_outro_e_terminada()
{
    QFETCH(QByteArray, inicial);
    QFETCH(QByteArray, terminado);
    QFETCH(int, registos);
    teste::escrever_ficheiro(log(), inicial);
    const teste::HoraFixaDoLog hora;
    const Linha linha { QStringLiteral("/r/b.pdf"), QStringLiteral("b@x.pt"), true, QStringLiteral("Enviado") };

    QVERIFY(!registar(linha).has_value());

    // Python starts from the ended file, not the cut one, so `registar` must have added exactly
    // the missing newline before its row.
    QCOMPARE(teste::ler_ficheiro(log()), bytes_do_python(terminado, { linha }));
    const QList<QStringList> lidos = lido_pelo_python();
    // The cut record stays a record of its own: with "linha sem fim" there are the header, the cut
    // row and the new one, three in all.
    QCOMPARE(lidos.size(), registos + 1);
    QCOMPARE(lidos.last(), campos(linha));
}

TALONIX_TEST_MAIN_CORE(TestLogEnvios)
#include "tst_log_envios.moc"
