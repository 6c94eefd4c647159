/*
 * Checks how file failures are put into Portuguese reasons for the user. One table feeds bare
 * system codes with their texts to the wording functions; the other runs real file operations that
 * must fail and compares the reason each gives. The operations are closures built with the table
 * but run in the test function, after a stale error has been planted. Both tests use relative
 * names and rely on the folder and the ordinary file that initTestCase() creates in the working
 * directory.
 */
#include "settings/erro_sistema.h"
#include "support/apoio.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

#include <functional>

#ifdef Q_OS_WIN
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <cerrno>
#endif

using namespace talonix;

using Operacao = std::function<std::optional<QString>()>;
// QtTest moves the values of a data column through Qt's meta-type system, so the closure type must
// be declared before addColumn() and QFETCH can use it.
Q_DECLARE_METATYPE(Operacao)

namespace {

const QString pasta = QStringLiteral("o ficheiro é uma pasta");
const QString nao_existe = QStringLiteral("o ficheiro ou a pasta não existe");

// Opens nothing yet: the returned closure makes a new QFile at each call, so no error state is
// carried over from an earlier one.
Operacao abrir(const QString& nome, QIODevice::OpenMode modo)
{
    // Captured by value, because the closure runs after falhas_reais_data() has returned and its
    // temporary strings are gone.
    return [nome, modo] {
        QFile ficheiro(nome);
        return falha_de(ficheiro, [&] { return ficheiro.open(modo); });
    };
}

// QSaveFile writes to a temporary file and puts it in place in commit(), so both steps belong to
// the operation being watched. When open() fails, && skips the commit.
Operacao guardar(const QString& nome)
{
    return [nome] {
        QSaveFile ficheiro(nome);
        return falha_de(ficheiro, [&] { return ficheiro.open(QIODevice::WriteOnly) && ficheiro.commit(); });
    };
}

} // namespace

class TestErroSistema : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // mkdir() also returns false when the folder already exists, so the test needs a working
        // directory without one left by an earlier run.
        QVERIFY(QDir().mkdir(QStringLiteral("pasta")));
        teste::escrever_ficheiro(QStringLiteral("simples"), "x");
    }

    void codigos_data();
    void codigos();
    void falhas_reais_data();
    void falhas_reais();
};

void TestErroSistema::codigos_data()
{
    QTest::addColumn<int>("codigo");
    QTest::addColumn<QString>("texto");
    QTest::addColumn<QString>("razao");

    const QString permissao = QStringLiteral("sem permissão para aceder ao ficheiro");
    const QString so_leitura = QStringLiteral("o sistema de ficheiros só permite leitura");
    const QString em_uso = QStringLiteral("o ficheiro está a ser usado por outro programa");
    const QString cheio = QStringLiteral("o disco está cheio");
    const QString grande = QStringLiteral("o ficheiro ultrapassa o tamanho máximo que o sistema permite");
    const QString sistema = QStringLiteral("The system's own words");
#ifdef Q_OS_WIN
    QTest::newRow("acesso negado") << int(ERROR_ACCESS_DENIED) << sistema << permissao;
    QTest::newRow("protegido contra escrita") << int(ERROR_WRITE_PROTECT) << sistema << so_leitura;
    QTest::newRow("partilha") << int(ERROR_SHARING_VIOLATION) << sistema << em_uso;
    QTest::newRow("bloqueio") << int(ERROR_LOCK_VIOLATION) << sistema << em_uso;
    QTest::newRow("disco cheio") << int(ERROR_DISK_FULL) << sistema << cheio;
    QTest::newRow("disco cheio ao escrever") << int(ERROR_HANDLE_DISK_FULL) << sistema << cheio;
    // ERROR_DISK_QUOTA_EXCEEDED, which MinGW-w64's headers lack.
    QTest::newRow("quota") << 1295 << sistema << cheio;
    QTest::newRow("demasiado grande") << int(ERROR_FILE_TOO_LARGE) << sistema << grande;
    QTest::newRow("ficheiro inexistente") << int(ERROR_FILE_NOT_FOUND) << sistema << nao_existe;
    QTest::newRow("pasta inexistente") << int(ERROR_PATH_NOT_FOUND) << sistema << nao_existe;
    QTest::newRow("outro codigo") << int(ERROR_CRC) << sistema
                                  << QStringLiteral("erro do sistema (código 23: The system's own words)");
#else
    // This code alone must give the folder reason, since codigos() also pairs it with an ordinary
    // file.
    QTest::newRow("EISDIR") << EISDIR << sistema << pasta;
    QTest::newRow("EACCES") << EACCES << sistema << permissao;
    QTest::newRow("EPERM") << EPERM << sistema << permissao;
    QTest::newRow("EROFS") << EROFS << sistema << so_leitura;
    QTest::newRow("ETXTBSY") << ETXTBSY << sistema << em_uso;
    QTest::newRow("EBUSY") << EBUSY << sistema << em_uso;
    QTest::newRow("ENOSPC") << ENOSPC << sistema << cheio;
    QTest::newRow("EDQUOT") << EDQUOT << sistema << cheio;
    QTest::newRow("EFBIG") << EFBIG << sistema << grande;
    QTest::newRow("ENOENT") << ENOENT << sistema << nao_existe;
    QTest::newRow("ENOTDIR") << ENOTDIR << sistema << nao_existe;
    QTest::newRow("outro codigo") << EIO << sistema
                                  << QStringLiteral("erro do sistema (código %1: The system's own words)").arg(EIO);
#endif
    // Without a system text the colon goes too: "(código 99999)", not "(código 99999: )".
    QTest::newRow("outro codigo sem texto") << 99999 << QString() << QStringLiteral("erro do sistema (código 99999)");
    // Code 0 stands for no system error, so the reason is built from Qt's own message and shows no
    // number.
    QTest::newRow("so o Qt recusou") << 0 << QStringLiteral("Existing file a is not writable")
                                     << QStringLiteral("erro ao aceder ao ficheiro (Existing file a is not writable)");
    QTest::newRow("so o Qt recusou, sem texto") << 0 << QString() << QStringLiteral("erro ao aceder ao ficheiro");
}

void TestErroSistema::codigos()
{
    QFETCH(int, codigo);
    QFETCH(QString, texto);
    QFETCH(QString, razao);
    QCOMPARE(razao_do_codigo(codigo, texto), razao);
    // An ordinary file adds nothing to the code, so the reason is the same as from the code alone.
    QCOMPARE(razao_de_falha(QStringLiteral("simples"), codigo, texto), razao);
    // A folder at that path outranks the code in every row: even a full disk or code 0 is reported
    // as the folder.
    QCOMPARE(razao_de_falha(QStringLiteral("pasta"), codigo, texto), pasta);
}

void TestErroSistema::falhas_reais_data()
{
    // Failures that root meets too; permissions, read-only mounts and files
    // locked by another program are covered by their codes above.
    QTest::addColumn<Operacao>("operacao");
    QTest::addColumn<QString>("razao");
    QTest::newRow("ler o que nao existe") << abrir(QStringLiteral("nao_existe"), QIODevice::ReadOnly) << nao_existe;
    // "simples" is a file, so a path below it cannot be resolved; the user reads the same reason
    // as for a missing file.
    QTest::newRow("ler dentro de um ficheiro")
        << abrir(QStringLiteral("simples/dentro"), QIODevice::ReadOnly) << nao_existe;
    QTest::newRow("criar em pasta inexistente")
        << abrir(QStringLiteral("nao/existe"), QIODevice::WriteOnly | QIODevice::NewOnly) << nao_existe;
    // Qt turns this one down by itself, after a successful open(): no system
    // code is left to read.
    QTest::newRow("ler uma pasta") << abrir(QStringLiteral("pasta"), QIODevice::ReadOnly) << pasta;
    QTest::newRow("escrever numa pasta") << abrir(QStringLiteral("pasta"), QIODevice::WriteOnly) << pasta;
    QTest::newRow("guardar sobre uma pasta") << guardar(QStringLiteral("pasta")) << pasta;
    QTest::newRow("guardar em pasta inexistente") << guardar(QStringLiteral("nao/existe.json")) << nao_existe;
    // Takes the error from the result of ler_ficheiro(), which must word the failure just as
    // falha_de() does.
    QTest::newRow("ler ficheiro inteiro que nao existe")
        << Operacao([] { return ler_ficheiro(QStringLiteral("nao_existe")).erro; }) << nao_existe;
#ifdef Q_OS_LINUX
    // On Linux /dev/full opens normally and refuses the data with ENOSPC. The single byte fits in
    // QFile's buffer, so write() succeeds and the failure shows in flush().
    QTest::newRow("disco cheio") << Operacao([] {
        QFile cheio(QStringLiteral("/dev/full"));
        return falha_de(
            cheio, [&] { return cheio.open(QIODevice::WriteOnly) && cheio.write("x") == 1 && cheio.flush(); });
    }) << QStringLiteral("o disco está cheio");
#endif
}

void TestErroSistema::falhas_reais()
{
    QFETCH(Operacao, operacao);
    QFETCH(QString, razao);
#ifndef Q_OS_WIN
    // Without clearing or ignoring this value, "ler uma pasta", which leaves no system code of its
    // own, could be reported as a full disk.
    errno = ENOSPC; // an older failure must not be blamed
#endif
    // An operation that succeeds yields no reason; the placeholder matches no row, so the test
    // fails with readable text.
    QCOMPARE(operacao().value_or(QStringLiteral("(sem erro)")), razao);
}

TALONIX_TEST_MAIN_CORE(TestErroSistema)
#include "tst_erro_sistema.moc"
