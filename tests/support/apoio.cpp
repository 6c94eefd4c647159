/*
 * Gives the tests their shared helpers: a temporary working directory, child processes, waiting on
 * a condition, and whole-file reads and writes. The blocking process helpers start a program and
 * pass it to concluir, which feeds its input, enforces the deadline and collects the result;
 * iniciar_linux and iniciar_python just start it, for callers that talk to it while it runs.
 */
#include "support/apoio.h"

#include "batch/leitor_pdf.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTimer>

namespace talonix::teste {

// The old directory is saved before the switch. If the temporary one could not be made, QVERIFY2
// returns before setCurrent and the process stays where it was.
DiretorioTemporario::DiretorioTemporario()
    : anterior_(QDir::currentPath())
{
    QVERIFY2(dir_.isValid(), qPrintable(dir_.errorString()));
    QDir::setCurrent(dir_.path());
}

// Members are destroyed after this body, so the process has already left the directory when dir_
// goes.
DiretorioTemporario::~DiretorioTemporario() { QDir::setCurrent(anterior_); }

QString DiretorioTemporario::caminho(const QString& nome) const
{
    return nome.isEmpty() ? dir_.path() : dir_.filePath(nome);
}

namespace {

// Feeds `entrada` to a started process and waits for its end.
ResultadoProcesso concluir(QProcess& processo, const QByteArray& entrada, int prazo_ms)
{
    ResultadoProcesso resultado;
    if (!processo.waitForStarted()) {
        resultado.erros = processo.errorString().toUtf8();
        return resultado;
    }
    processo.write(entrada);
    // Signals end of input once the pending bytes are written. A child that reads to the end would
    // otherwise wait until the deadline.
    processo.closeWriteChannel();
    const bool terminou = processo.waitForFinished(prazo_ms);
    if (!terminou) {
        processo.kill();
        // Waits for the killed process to end, so what it had written can still be collected
        // below.
        processo.waitForFinished();
    }
    // A timeout or a crash gives -1. A program that ends by itself with code 3 gives 3.
    resultado.codigo = terminou && processo.exitStatus() == QProcess::NormalExit ? processo.exitCode() : -1;
    resultado.saida = processo.readAllStandardOutput();
    resultado.erros = processo.readAllStandardError();
    return resultado;
}

} // namespace

void iniciar_linux(QProcess& processo, const QString& programa, const QStringList& argumentos)
{
#ifdef TALONIX_PONTE
    // The bridge becomes the program and the real one its first argument: `p` with `a` runs as the
    // bridge with `p a`.
    processo.start(QStringLiteral(TALONIX_PONTE), QStringList { programa } + argumentos);
#else
    processo.start(programa, argumentos);
#endif
}

QString caminho_partilhado(const QString& caminho) { return QDir::current().relativeFilePath(caminho); }

void iniciar_python(QProcess& processo, const QStringList& argumentos)
{
    iniciar_linux(processo, QStringLiteral(TALONIX_PYTHON), argumentos);
}

ResultadoProcesso executar(
    const QString& programa, const QStringList& argumentos, const QByteArray& entrada, int prazo_ms)
{
    QProcess processo;
    iniciar_linux(processo, programa, argumentos);
    return concluir(processo, entrada, prazo_ms);
}

ResultadoProcesso executar_do_build(const QString& programa, const QStringList& argumentos, int prazo_ms)
{
    QProcess processo;
    // Started directly from the test's own directory, without the bridge that iniciar_linux may
    // add.
    processo.start(QDir(QCoreApplication::applicationDirPath()).filePath(programa), argumentos);
    return concluir(processo, {}, prazo_ms);
}

ResultadoProcesso python(const QStringList& argumentos, const QByteArray& entrada, int prazo_ms)
{
    QProcess processo;
    iniciar_python(processo, argumentos);
    return concluir(processo, entrada, prazo_ms);
}

// Checks once at once, then at each interval while events keep running. A deadline of zero or less
// means no limit. With 50 and 120 ms it checks at about 50 and 100, stops at 120 and asks once
// more, so `pronto` must bear repeated calls.
bool esperar_em_laco(const std::function<bool()>& pronto, int intervalo_ms, int prazo_ms)
{
    if (pronto()) {
        return true;
    }
    QEventLoop laco;
    QTimer verificar;
    QObject::connect(&verificar, &QTimer::timeout, &laco, [&] {
        if (pronto()) {
            laco.quit();
        }
    });
    verificar.start(intervalo_ms);
    if (prazo_ms > 0) {
        QTimer::singleShot(prazo_ms, &laco, &QEventLoop::quit);
    }
    laco.exec();
    return pronto();
}

void usar_leitor_do_build() { programa_leitor() = QStringLiteral(TALONIX_LEITOR); }

QString script(const QString& relativo) { return QStringLiteral(TALONIX_TESTS_DIR "/") + relativo; }

void escrever_pdf_hostil(const QString& caminho, int profundidade, int paginas)
{
    // 4 to the 7th lines: pdftotext -layout (Poppler 22.12) takes 90 s and 250 MB.
    const ResultadoProcesso escrito = python({ script(QStringLiteral("support/pdf_hostil.py")), caminho,
        QString::number(profundidade), QStringLiteral("4"), QString::number(paginas) });
    QVERIFY2(escrito.codigo == 0, escrito.erros.constData());
}

QByteArray ler_ficheiro(const QString& caminho)
{
    QFile f(caminho);
    if (!f.open(QIODevice::ReadOnly)) {
        // A file that cannot be opened looks the same as an empty one to the caller.
        return {};
    }
    return f.readAll();
}

void escrever_ficheiro(const QString& caminho, const QByteArray& bytes)
{
    QFile f(caminho);
    // A failed check marks the test as failed but returns from this helper alone, so the caller
    // may carry on.
    QVERIFY2(f.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(f.errorString()));
    QCOMPARE(f.write(bytes), bytes.size());
}

} // namespace talonix::teste
