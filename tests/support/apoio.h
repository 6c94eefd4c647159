#pragma once

#include "mail/sigilo.h"

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

namespace talonix::teste {

// Moves the process into a fresh temporary directory for its lifetime and back
// out at the end, so a test never reads or writes the checkout's files.
class DiretorioTemporario {
public:
    DiretorioTemporario();
    ~DiretorioTemporario();
    DiretorioTemporario(const DiretorioTemporario&) = delete;
    DiretorioTemporario& operator=(const DiretorioTemporario&) = delete;

    QString caminho(const QString& nome = {}) const;

private:
    QTemporaryDir dir_;
    QString anterior_;
};

struct ResultadoProcesso {
    int codigo = -1;
    QByteArray saida;
    QByteArray erros;
};

// Starts `programa` in `processo`. Every program a test or benchmark runs
// (python3, openssl, curl, qpdf) starts here, so that one place decides how:
// under Wine through ponte_linux, which runs it on the Linux side.
void iniciar_linux(QProcess& processo, const QString& programa, const QStringList& argumentos);

// `caminho` as written into a file for such a program: relative to the working
// directory both share, since under Wine only a command line has its drive paths
// turned into Linux ones.
QString caminho_partilhado(const QString& caminho);

// Starts the Python interpreter the build found (Debian's, which has the
// test packages' modules, never whatever python3 comes first on PATH).
void iniciar_python(QProcess& processo, const QStringList& argumentos);

// Runs `programa` to its end with `entrada` on its stdin; a program that could
// not start, crashed or outlived `prazo_ms` gives the code -1.
ResultadoProcesso executar(
    const QString& programa, const QStringList& argumentos, const QByteArray& entrada = {}, int prazo_ms = 120000);

// Runs one of this build's own programs (beside the test's, unless the path is
// absolute) with executar()'s rules, on the test's own system: under Wine it is
// a Windows program too.
ResultadoProcesso executar_do_build(const QString& programa, const QStringList& argumentos, int prazo_ms = 120000);

// Runs a Python script with executar()'s rules.
ResultadoProcesso python(const QStringList& argumentos, const QByteArray& entrada = {}, int prazo_ms = 120000);

// Runs a plain event loop, as the program runs, until `pronto` holds, checking
// every `intervalo_ms`; QTest::qWaitFor sleeps between its passes, which would
// hide how soon a window gets its events. With `prazo_ms` > 0 it gives up then.
// Returns whether `pronto` holds.
bool esperar_em_laco(const std::function<bool()>& pronto, int intervalo_ms, int prazo_ms = 0);

// PDFs are read by the build's talonix-leitor, which lies beside the program,
// not beside a test or benchmark.
void usar_leitor_do_build();

// A script under tests/.
QString script(const QString& relativo);

// A valid PDF of under 3 KB whose `paginas` pages each draw the same nested
// forms (support/pdf_hostil.py): at `profundidade` 7 a page's text takes a PDF
// reader a minute or more and hundreds of megabytes to lay out, at 6 about a
// second and a half, at 5 a fifth of a second. It holds the address
// ana.hostil@empresa.pt: a reading that ran to its end would find it.
void escrever_pdf_hostil(const QString& caminho, int profundidade = 7, int paginas = 1);

QByteArray ler_ficheiro(const QString& caminho);
void escrever_ficheiro(const QString& caminho, const QByteArray& bytes);

} // namespace talonix::teste

// Runs a Qt Test class inside its own temporary working directory, under an
// application object of class `Aplicacao`, with OpenSSL's memory wiped as
// the program has it, reading PDFs with the build's reader.
#define TALONIX_TEST_MAIN_EM(Aplicacao, Classe)                                                                        \
    int main(int argc, char* argv[])                                                                                   \
    {                                                                                                                  \
        talonix::apagar_memoria_do_openssl();                                                                          \
        Aplicacao app(argc, argv);                                                                                     \
        talonix::teste::usar_leitor_do_build();                                                                        \
        talonix::teste::DiretorioTemporario diretorio;                                                                 \
        Classe teste;                                                                                                  \
        QTEST_SET_MAIN_SOURCE_PATH                                                                                     \
        return QTest::qExec(&teste, argc, argv);                                                                       \
    }

#define TALONIX_TEST_MAIN(Classe) TALONIX_TEST_MAIN_EM(QApplication, Classe)
#define TALONIX_TEST_MAIN_CORE(Classe) TALONIX_TEST_MAIN_EM(QCoreApplication, Classe)
