// The PDF reader process: each page's text on its own as it comes, one reader
// kept across documents and started again after it was ended, the bounds that
// make a document unreadable (time, pages, memory), a stop request, a reader
// that dies or is missing, and a reader that breaks the frames.
#include "batch/extracao.h"
#include "batch/leitor_pdf.h"
#include "support/apoio.h"
#include "support/pdf.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <atomic>
#include <chrono>
#include <thread>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <csignal>
#endif

using namespace talonix;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

// The ends are compared as text, so a data row can hold the end it expects in a QString column and
// a failed check prints words. The switch has no default; the return after it is for a value
// outside the enumerators listed.
QString nome(FimLeitura fim)
{
    switch (fim) {
    case FimLeitura::Lido:
        return u"lido"_s;
    case FimLeitura::Ilegivel:
        return u"ilegível"_s;
    case FimLeitura::Demorado:
        return u"demorado"_s;
    case FimLeitura::PaginasDemais:
        return u"páginas demais"_s;
    case FimLeitura::LeitorFalhou:
        return u"leitor falhou"_s;
    case FimLeitura::Interrompido:
        return u"interrompido"_s;
    }
    return {};
}

// What one call of ler gave: the end as worded by nome, the pages in the order they were handed
// over, and the wall time in milliseconds.
struct Leitura {
    QString fim;
    QStringList paginas;
    qint64 ms = 0;
};

// Reads one document on the calling thread and returns when the reading is over. Pages are
// collected as the callback gets them, so those delivered before a failure stay in the result. The
// time includes starting the reader process when none is running. A null `parar` means that no
// stop can be asked for.
Leitura ler(LeitorPdf& leitor, const QString& caminho, const std::atomic_bool* parar = nullptr)
{
    Leitura leitura;
    QElapsedTimer relogio;
    relogio.start();
    leitura.fim = nome(leitor.ler(
        caminho, [&](const QString& pagina) { leitura.paginas << pagina; }, parar));
    leitura.ms = relogio.elapsed();
    return leitura;
}

// Runs `acao` on a thread of its own after `atraso`, while the test's thread
// is held in a reading; joined on destruction.
class Depois {
public:
    // The thread starts in the initializer list and owns its copy of `acao`. What `acao` captures
    // by reference must outlive this object, so declare the object after it.
    Depois(std::chrono::milliseconds atraso, std::function<void()> acao)
        : fio_([atraso, acao = std::move(acao)] {
            std::this_thread::sleep_for(atraso);
            acao();
        })
    {
    }
    // Joining waits for the action even if the reading ended sooner, so the end of the enclosing
    // block is the point after which the action can no longer run.
    ~Depois() { fio_.join(); }
    Depois(const Depois&) = delete;
    Depois& operator=(const Depois&) = delete;

private:
    std::thread fio_;
};

// Ends the process at once, with no chance for it to tidy up or answer: SIGKILL cannot be caught,
// and TerminateProcess runs no handler in its target. On Windows nothing is done if the process
// cannot be opened.
void matar(qint64 id)
{
#ifdef Q_OS_WIN
    if (const HANDLE processo = OpenProcess(PROCESS_TERMINATE, FALSE, DWORD(id))) {
        TerminateProcess(processo, 9);
        CloseHandle(processo);
    }
#else
    ::kill(pid_t(id), SIGKILL);
#endif
}

} // namespace

// The tests share the documents that initTestCase leaves in the working directory, and open them
// by relative name. Each makes its own LeitorPdf, but the limits and the reader's program are
// global, so init puts them back.
class TesteLeitorPdf : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void paginas_uma_a_uma();
    void limites_data();
    void limites();
    void memoria();
    void parar_a_meio();
    void leitor_que_morre();
    void leitor_em_falta();
    void quadros_do_leitor_data();
    void quadros_do_leitor();
};

void TesteLeitorPdf::initTestCase()
{
    QVERIFY(teste::escrever_pdf(u"recibo.pdf"_s, { teste::recibo_exemplo(1) }));
    // This page is an image without text and goes between two pages with text in tres.pdf, so a
    // reader that skips it or shifts its neighbours is noticed.
    teste::Pagina digitalizada { { teste::linha(u"Digitalizada"_s) } };
    digitalizada.so_imagem = true;
    QVERIFY(teste::escrever_pdf(u"tres.pdf"_s,
        { { { teste::linha(u"Primeira página: Março, 1 234,56 €"_s) } }, digitalizada,
            { { teste::linha(u"Terceira"_s) } } }));
    // With the default size this document keeps the reader busy long enough for a time bound, a
    // memory bound, a stop or a kill to come in the middle of a reading.
    teste::escrever_pdf_hostil(u"hostil.pdf"_s);
    // Forty pages of a fifth of a second each.
    teste::escrever_pdf_hostil(u"quarenta.pdf"_s, 5, 40);
}

// Qt Test runs this before each test function and each data row. Without it, a limit or a program
// path set by one test would still hold in the next, even after a check failed halfway.
void TesteLeitorPdf::init()
{
    limites_leitura() = LimitesLeitura {};
    teste::usar_leitor_do_build();
}

void TesteLeitorPdf::paginas_uma_a_uma()
{
    LeitorPdf leitor;
    // Making the object starts no process: the id is 0 until a document is first read.
    QCOMPARE(leitor.id_do_leitor(), qint64(0));
    QCOMPARE(ler(leitor, u"recibo.pdf"_s).fim, u"lido"_s);
    const qint64 id = leitor.id_do_leitor();
    QVERIFY(id != 0);

    // A relative path is the caller's, as the working directory is now.
    QVERIFY(QDir().mkdir(u"sub"_s));
    QVERIFY(QFile::copy(u"tres.pdf"_s, u"sub/tres.pdf"_s));
    QVERIFY(QDir::setCurrent(u"sub"_s));
    const Leitura tres = ler(leitor, u"tres.pdf"_s);
    // Back to the first directory before any check on the result, since a failing QCOMPARE returns
    // from the function and would leave later tests looking for their files in sub.
    QVERIFY(QDir::setCurrent(u".."_s));
    QCOMPARE(tres.fim, u"lido"_s);
    QCOMPARE(tres.paginas.size(), 3);
    QCOMPARE(tres.paginas[0].trimmed(), u"Primeira página: Março, 1 234,56 €"_s);
    QCOMPARE(tres.paginas[1], QString()); // a page without text, in its place
    QCOMPARE(tres.paginas[2].trimmed(), u"Terceira"_s);
    // The same reader read both.
    QCOMPARE(leitor.id_do_leitor(), id);
}

// quarenta.pdf takes about 40 x 0.2 = 8 s. With nothing added per page it runs past the 2000 ms of
// `espera_ms`; with 1000 ms per page the same document is read to its end. tres.pdf has three
// pages, so a limit of 2 refuses it and a limit of 3 lets it through: the limit itself is still
// allowed.
void TesteLeitorPdf::limites_data()
{
    QTest::addColumn<QString>("ficheiro");
    QTest::addColumn<int>("espera_ms");
    QTest::addColumn<int>("por_pagina_ms");
    QTest::addColumn<int>("paginas");
    QTest::addColumn<QString>("fim");

    QTest::newRow("uma página que não acaba") << u"hostil.pdf"_s << 2000 << 50 << 100000 << u"demorado"_s;
    QTest::newRow("cada página a tempo, o todo não") << u"quarenta.pdf"_s << 2000 << 0 << 100000 << u"demorado"_s;
    QTest::newRow("o todo com o tempo das suas páginas") << u"quarenta.pdf"_s << 2000 << 1000 << 100000 << u"lido"_s;
    QTest::newRow("páginas demais") << u"tres.pdf"_s << 15000 << 50 << 2 << u"páginas demais"_s;
    QTest::newRow("no limite de páginas") << u"tres.pdf"_s << 15000 << 50 << 3 << u"lido"_s;
}

void TesteLeitorPdf::limites()
{
    QFETCH(QString, ficheiro);
    QFETCH(int, espera_ms);
    QFETCH(int, por_pagina_ms);
    QFETCH(int, paginas);
    QFETCH(QString, fim);
    // These limits also hold for recibo.pdf at the end of the test, which with its single page
    // fits within every row.
    limites_leitura().espera = std::chrono::milliseconds(espera_ms);
    limites_leitura().por_pagina = std::chrono::milliseconds(por_pagina_ms);
    limites_leitura().paginas = paginas;

    LeitorPdf leitor;
    const Leitura leitura = ler(leitor, ficheiro);
    QCOMPARE(leitura.fim, fim);
    if (fim == u"demorado"_s) {
        // Ended at its bound; the margin is for a loaded machine.
        QVERIFY2(leitura.ms >= espera_ms && leitura.ms < espera_ms + 8000, qPrintable(QString::number(leitura.ms)));
        // A reader stopped in the middle of a document is not used again: the id goes back to 0
        // until the next reading starts another.
        QCOMPARE(leitor.id_do_leitor(), qint64(0));
    } else if (fim == u"páginas demais"_s) {
        // Too many pages means no text at all: not even the two pages within the limit are handed
        // over.
        QCOMPARE(leitura.paginas, QStringList());
        QCOMPARE(leitor.id_do_leitor(), qint64(0));
    }
    // The next document gets a reader again.
    QCOMPARE(ler(leitor, u"recibo.pdf"_s).fim, u"lido"_s);
}

void TesteLeitorPdf::memoria()
{
#ifndef Q_OS_LINUX
    QSKIP("The reader's address space is read from /proc.");
#else
    // Takes the number after a field of the status file, in KiB: "VmSize:   12345 kB" gives 12345.
    // A field that is not there gives -1, which can never raise the maximum kept below.
    const auto tamanho_kib = [](qint64 id, const char* campo) {
        const QByteArray status = teste::ler_ficheiro(u"/proc/%1/status"_s.arg(id));
        const qsizetype i = status.indexOf(campo);
        return i < 0 ? -1 : status.mid(i + qstrlen(campo)).trimmed().split(' ').first().toLongLong();
    };
    // The bound is a reader's own size with a document read, and 64 MiB more.
    LeitorPdf medida;
    QCOMPARE(ler(medida, u"recibo.pdf"_s).fim, u"lido"_s);
    const qint64 base_kib = tamanho_kib(medida.id_do_leitor(), "VmSize:");
    QVERIFY(base_kib > 0);
    // The sizes from /proc are in KiB and the limit is in bytes: a base of 100000 KiB gives
    // (100000 + 65536) x 1024 = 169508864.
    limites_leitura().memoria = (base_kib + 64 * 1024) * 1024;
    // Far above what the test should need, so that the memory bound ends the reading and not the
    // clock; the check against 45 s below tells the two apart.
    limites_leitura().espera = 60s;

    // A second reader, because the process of `medida` was started before the memory limit was
    // set.
    LeitorPdf leitor;
    QCOMPARE(ler(leitor, u"recibo.pdf"_s).fim, u"lido"_s);
    const qint64 id = leitor.id_do_leitor();
    std::atomic<qint64> maior_kib { 0 };
    std::atomic_bool fim { false };
    std::thread medir([&] {
        while (!fim) {
            // VmPeak is the highest size so far, so a rise between two samples still shows in the
            // next one. This thread alone writes `maior_kib`, so reading it and then storing the
            // maximum loses nothing.
            maior_kib = std::max<qint64>(maior_kib, tamanho_kib(id, "VmPeak:"));
            std::this_thread::sleep_for(20ms);
        }
    });
    const Leitura leitura = ler(leitor, u"hostil.pdf"_s);
    // The thread is stopped and joined before the checks: a failing one returns, and destroying a
    // std::thread that is still joinable ends the whole program.
    fim = true;
    medir.join();

    // The reader ended at its bound, long before the time bound.
    QCOMPARE(leitura.fim, u"leitor falhou"_s);
    QVERIFY2(leitura.ms < 45000, qPrintable(QString::number(leitura.ms)));
    // The lower bound shows that the sampling saw the reader grow; the upper one, turned back into
    // KiB, that it never got past its limit.
    QVERIFY2(maior_kib > base_kib && maior_kib <= limites_leitura().memoria / 1024,
        qPrintable(u"%1 KiB de %2"_s.arg(maior_kib).arg(limites_leitura().memoria / 1024)));
    QCOMPARE(ler(leitor, u"recibo.pdf"_s).fim, u"lido"_s);
#endif
}

void TesteLeitorPdf::parar_a_meio()
{
    LeitorPdf leitor;
    // A short document first, so that the process is already running and its id known when the
    // half second starts to count.
    QCOMPARE(ler(leitor, u"recibo.pdf"_s).fim, u"lido"_s);
    const qint64 id = leitor.id_do_leitor();
    std::atomic_bool parar { false };
    Leitura leitura;
    {
        // The block ends before the checks, so the thread has been joined by the time they run and
        // `parar` is set again further down.
        const Depois pedido(500ms, [&parar] { parar = true; });
        leitura = ler(leitor, u"hostil.pdf"_s, &parar);
    }
    QCOMPARE(leitura.fim, u"interrompido"_s);
    // Half a second of reading, then the stop; the margin is for a loaded machine.
    QVERIFY2(leitura.ms < 2500, qPrintable(QString::number(leitura.ms)));
    QCOMPARE(ler(leitor, u"recibo.pdf"_s).fim, u"lido"_s);
    QVERIFY(leitor.id_do_leitor() != id);

    // extrair_dados_pdf with a stop request: nothing, not an empty result.
    parar = true;
    QVERIFY(!extrair_dados_pdf(u"recibo.pdf"_s, parar));
}

void TesteLeitorPdf::leitor_que_morre()
{
    LeitorPdf leitor;
    QCOMPARE(ler(leitor, u"recibo.pdf"_s).fim, u"lido"_s);
    const qint64 id = leitor.id_do_leitor();
    Leitura leitura;
    {
        // The id is captured by value, so the thread never touches `leitor`, which is busy in ler
        // at that moment.
        const Depois morte(500ms, [id] { matar(id); });
        leitura = ler(leitor, u"hostil.pdf"_s);
    }
    QCOMPARE(leitura.fim, u"leitor falhou"_s);
    QVERIFY2(leitura.ms < 2500, qPrintable(QString::number(leitura.ms)));
    QCOMPARE(ler(leitor, u"recibo.pdf"_s).fim, u"lido"_s);
    const qint64 outro = leitor.id_do_leitor();
    QVERIFY(outro != id);

    // Between two documents, unseen (no events run, as on a worker thread):
    // the next document goes to a new reader.
    matar(outro);
    std::this_thread::sleep_for(200ms);
    QCOMPARE(ler(leitor, u"recibo.pdf"_s).fim, u"lido"_s);
    QVERIFY(leitor.id_do_leitor() != outro);
}

void TesteLeitorPdf::leitor_em_falta()
{
    // The program is looked up when a reader has to start, so the failure shows in the first
    // reading and not when LeitorPdf is made. The same object then works once the path is right
    // again.
    programa_leitor() = QDir::current().filePath(u"nao_existe"_s);
    LeitorPdf leitor;
    const Leitura leitura = ler(leitor, u"recibo.pdf"_s);
    QCOMPARE(leitura.fim, u"leitor falhou"_s);
    QVERIFY2(leitura.ms < 2500, qPrintable(QString::number(leitura.ms)));
    // Without a stop request, a reader that cannot start gives the caller an empty result, like an
    // unreadable document.
    QVERIFY(!extrair_dados_pdf(u"recibo.pdf"_s).email);
    teste::usar_leitor_do_build();
    QCOMPARE(ler(leitor, u"recibo.pdf"_s).fim, u"lido"_s);
}

// `nome` becomes the name of the document asked for, and so picks what the false reader answers;
// this class writes no such files. The reader is kept after an end it reported properly, read or
// unreadable, and dropped after broken frames or silence. Pages handed over before the end stay in
// the result.
void TesteLeitorPdf::quadros_do_leitor_data()
{
    QTest::addColumn<QString>("nome");
    QTest::addColumn<QString>("fim");
    QTest::addColumn<QStringList>("paginas");
    QTest::addColumn<bool>("mantido"); // the same reader takes the next document

    // The length is given because the text holds a NUL, at which the array would otherwise end
    // after one byte. Line ends and characters of several bytes are there to show that nothing in
    // a page's text is taken for the edge of a frame.
    const QString quaisquer = QString::fromUtf8(QByteArray("a\0b\r\n\x0c\xc3\xa7\xe2\x80\xa8z", 12));
    QTest::newRow("a primeira de duas sem texto")
        << u"duas_paginas"_s << u"lido"_s << QStringList { {}, u"segunda"_s } << true;
    QTest::newRow("bytes quaisquer") << u"bytes_quaisquer"_s << u"lido"_s << QStringList { quaisquer } << true;
    QTest::newRow("aos bocados") << u"aos_bocados"_s << u"lido"_s << QStringList { quaisquer } << true;
    QTest::newRow("ilegível a meio") << u"ilegivel_a_meio"_s << u"ilegível"_s << QStringList { u"primeira"_s } << true;
    QTest::newRow("fim antes das páginas")
        << u"fim_antes_das_paginas"_s << u"leitor falhou"_s << QStringList { u"primeira"_s } << false;
    QTest::newRow("páginas a mais") << u"paginas_a_mais"_s << u"leitor falhou"_s << QStringList { u"primeira"_s }
                                    << false;
    QTest::newRow("fim sem aberto") << u"fim_sem_aberto"_s << u"leitor falhou"_s << QStringList() << false;
    QTest::newRow("aberto curto") << u"aberto_curto"_s << u"leitor falhou"_s << QStringList() << false;
    QTest::newRow("tipo desconhecido") << u"tipo_desconhecido"_s << u"leitor falhou"_s << QStringList() << false;
    QTest::newRow("comprimento enorme") << u"comprimento_enorme"_s << u"leitor falhou"_s << QStringList() << false;
    QTest::newRow("bytes depois do fim") << u"bytes_depois_do_fim"_s << u"leitor falhou"_s << QStringList() << false;
    QTest::newRow("calado") << u"calado"_s << u"demorado"_s << QStringList() << false;
}

void TesteLeitorPdf::quadros_do_leitor()
{
    QFETCH(QString, nome);
    QFETCH(QString, fim);
    QFETCH(QStringList, paginas);
    QFETCH(bool, mantido);
    programa_leitor() = QStringLiteral(TALONIX_LEITOR_FALSO);
    // Short enough for the silent row, yet above the 2000 ms allowed to the others, so an end
    // caused by a broken frame cannot be mistaken for one caused by the time bound.
    limites_leitura().espera = 3s;

    LeitorPdf leitor;
    // A good document first gives the id to compare with, and makes the row's document the second
    // one for a process already running.
    QCOMPARE(ler(leitor, u"duas_paginas.pdf"_s).fim, u"lido"_s);
    const qint64 id = leitor.id_do_leitor();
    const Leitura leitura = ler(leitor, nome + u".pdf"_s);
    QCOMPARE(leitura.fim, fim);
    QCOMPARE(leitura.paginas, paginas);
    // A broken frame ends the reading at once, not at its time bound.
    QVERIFY2(fim == u"demorado"_s ? leitura.ms >= 3000 : leitura.ms < 2000, qPrintable(QString::number(leitura.ms)));
    QCOMPARE(leitor.id_do_leitor(), mantido ? id : qint64(0));
    QCOMPARE(ler(leitor, u"duas_paginas.pdf"_s).fim, u"lido"_s);
}

TALONIX_TEST_MAIN(TesteLeitorPdf)
#include "tst_leitor_pdf.moc"
