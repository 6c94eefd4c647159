// Extraction speed through the reader process beside Poppler in this process
// (the reading before the reader process) and `pdftotext -layout` on the same
// files; the memory of this process and of its reader across many extractions
// in a row; and how long a hostile document takes to count as unreadable, with
// its reader's peak memory, beside the same document read in this process
// (a minute or more). Build in Release for figures.
// Optional argument: a directory in which to keep the generated PDFs.

#include "batch/extracao.h"
#include "batch/leitor_pdf.h"
#include "support/apoio.h"
#include "support/pdf.h"

#include <poppler-qt6.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <atomic>
#include <cstdio>
#include <functional>
#include <thread>

#include <unistd.h>

using namespace talonix;

namespace {

void escrever_pdf(const QString& caminho, int paginas)
{
    QList<teste::Pagina> documento;
    for (int n = 0; n < paginas; ++n) {
        documento.append(teste::recibo_exemplo(n + 1));
    }
    teste::escrever_pdf(caminho, documento);
}

double ms_por_vez(int vezes, const std::function<void()>& trabalho)
{
    QElapsedTimer relogio;
    relogio.start();
    for (int i = 0; i < vezes; ++i) {
        trabalho();
    }
    return double(relogio.nsecsElapsed()) / 1e6 / vezes;
}

// A figure of /proc/<id>/status in KiB ("self" for this process).
long estado_kib(const QString& id, const char* campo)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(id));
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray& linha : status.readAll().split('\n')) {
        if (linha.startsWith(campo)) {
            return linha.mid(qstrlen(campo)).trimmed().split(' ').first().toLong();
        }
    }
    return -1;
}

QString leitor() { return QString::number(LeitorPdf::do_fio().id_do_leitor()); }

// The CPU time (user and system) a process has used, in milliseconds.
double cpu_ms(const QString& id)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(id));
    if (!stat.open(QIODevice::ReadOnly)) {
        return -1;
    }
    const QByteArray texto = stat.readAll();
    const QList<QByteArray> campos = texto.mid(texto.lastIndexOf(')') + 2).split(' ');
    // utime and stime, the 14th and 15th fields, in clock ticks.
    return double(campos.value(11).toLongLong() + campos.value(12).toLongLong()) * 1000 / double(sysconf(_SC_CLK_TCK));
}

// The document's text as the extraction read it in this process, before the
// reader process.
QString texto_poppler(const QString& caminho)
{
    QString texto;
    const auto documento = Poppler::Document::load(caminho);
    for (int i = 0; documento && i < documento->numPages(); ++i) {
        texto += documento->page(i)->text(QRectF(), Poppler::Page::PhysicalLayout);
        texto += u'\n';
    }
    return texto;
}

void comparar(const QString& pdftotext, const QString& caminho, const char* nome, int vezes)
{
    DadosPdf dados = extrair_dados_pdf(caminho);
    if (!dados.email) {
        std::printf("%s: no address extracted, the fixture is wrong\n", nome);
        return;
    }
    const double nosso = ms_por_vez(vezes, [&] { dados = extrair_dados_pdf(caminho); });
    const double antes = ms_por_vez(vezes, [&] { dados = analisar_texto(texto_poppler(caminho)); });
    const double deles = ms_por_vez(vezes, [&] {
        QProcess processo;
        processo.start(pdftotext, { QStringLiteral("-layout"), caminho, QStringLiteral("-") });
        processo.waitForFinished(-1);
    });
    QString texto;
    const double leitura = ms_por_vez(vezes, [&] { texto = texto_poppler(caminho); });
    const double analise = ms_por_vez(vezes, [&] { dados = analisar_texto(texto); });
    std::printf("%-10s extrair_dados_pdf %8.2f ms   in this process %8.2f ms   pdftotext -layout %8.2f ms\n", nome,
        nosso, antes, deles);
    std::printf("%-10s   ratio to in-process %.2f, to pdftotext %.2f; in-process Poppler text %8.2f ms, "
                "analisar_texto %6.3f ms\n",
        "", nosso / antes, nosso / deles, leitura, analise);
}

// CPU per document in each process: the wall clock of a shared machine says
// little about a few milliseconds.
void cpu(const QString& caminho, const char* nome, int vezes)
{
    extrair_dados_pdf(caminho);
    const QString self = QStringLiteral("self");
    const double leitor_antes = cpu_ms(leitor());
    const double antes = cpu_ms(self);
    for (int i = 0; i < vezes; ++i) {
        extrair_dados_pdf(caminho);
    }
    const double leitor_ms = (cpu_ms(leitor()) - leitor_antes) / vezes;
    const double programa_ms = (cpu_ms(self) - antes) / vezes;
    const double inicio = cpu_ms(self);
    for (int i = 0; i < vezes; ++i) {
        analisar_texto(texto_poppler(caminho));
    }
    const double em_processo = (cpu_ms(self) - inicio) / vezes;
    std::printf("%-10s CPU per document: reader %.2f ms + this process %.2f ms = %.2f ms; in this process %.2f ms\n",
        nome, leitor_ms, programa_ms, leitor_ms + programa_ms, em_processo);
}

void hostil(const QString& caminho)
{
    teste::escrever_pdf_hostil(caminho);
    extrair_dados_pdf(caminho.left(caminho.lastIndexOf(u'/')) + QStringLiteral("/recibo.pdf"));
    const QString id = leitor();
    std::atomic_bool fim { false };
    long pico = 0;
    std::thread medir([&] {
        while (!fim) {
            pico = std::max(pico, estado_kib(id, "VmHWM:"));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    QElapsedTimer relogio;
    relogio.start();
    const DadosPdf dados = extrair_dados_pdf(caminho);
    const double segundos = double(relogio.elapsed()) / 1000;
    fim = true;
    medir.join();
    std::printf("hostile    %s after %.2f s; the reader's peak RSS %ld KiB\n",
        dados.email ? "read (the bound did not hold)" : "unreadable", segundos, pico);

    // The reading before the reader process, unbounded, for comparison: the
    // peak is this process's, reset first.
    QFile limpar(QStringLiteral("/proc/self/clear_refs"));
    const bool sem_pico = limpar.open(QIODevice::WriteOnly) && limpar.write("5") == 1;
    limpar.close();
    relogio.restart();
    const bool com_endereco = analisar_texto(texto_poppler(caminho)).email.has_value();
    std::printf("hostile    in this process: %s after %.2f s; peak RSS %ld KiB%s\n",
        com_endereco ? "its address found" : "no address", double(relogio.elapsed()) / 1000,
        estado_kib(QStringLiteral("self"), "VmHWM:"), sem_pico ? "" : " (of the whole run)");
}

} // namespace

int main(int argc, char* argv[])
{
    QGuiApplication app(argc, argv);
    teste::usar_leitor_do_build();
    QTemporaryDir temporario;
    const QDir pasta(argc > 1 ? QString::fromLocal8Bit(argv[1]) : temporario.path());
    const QString recibo = pasta.filePath(QStringLiteral("recibo.pdf"));
    const QString longo = pasta.filePath(QStringLiteral("sessenta.pdf"));
    escrever_pdf(recibo, 1);
    escrever_pdf(longo, 60);

    const QString pdftotext = QStandardPaths::findExecutable(QStringLiteral("pdftotext"));
    if (pdftotext.isEmpty()) {
        std::printf("pdftotext (poppler-utils) not found\n");
        return 1;
    }
    comparar(pdftotext, recibo, "1 page", 200);
    comparar(pdftotext, longo, "60 pages", 5);
    cpu(recibo, "1 page", 1000);
    cpu(longo, "60 pages", 20);

    // Memory must not grow with the number of documents read one after
    // another, here or in the reader that reads them all.
    for (int i = 0; i < 20; ++i) {
        extrair_dados_pdf(recibo);
    }
    const long antes = estado_kib(QStringLiteral("self"), "VmRSS:");
    const long antes_leitor = estado_kib(leitor(), "VmRSS:");
    for (int i = 0; i < 500; ++i) {
        extrair_dados_pdf(i % 50 == 0 ? longo : recibo);
    }
    const long depois = estado_kib(QStringLiteral("self"), "VmRSS:");
    const long depois_leitor = estado_kib(leitor(), "VmRSS:");
    std::printf(
        "RSS after 20 extractions %ld KiB, after 500 more %ld KiB (growth %ld KiB)\n", antes, depois, depois - antes);
    std::printf("the reader's RSS after 20 extractions %ld KiB, after 500 more %ld KiB (growth %ld KiB)\n",
        antes_leitor, depois_leitor, depois_leitor - antes_leitor);

    hostil(pasta.filePath(QStringLiteral("hostil.pdf")));
    return 0;
}
