// Extraction speed beside `pdftotext -layout` on the same files, and resident
// memory across many extractions in a row. Build in Release for figures.
// Optional argument: a directory in which to keep the generated PDFs.

#include "batch/extracao.h"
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

#include <cstdio>
#include <functional>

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

long rss_kib()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray& linha : status.readAll().split('\n')) {
        if (linha.startsWith("VmRSS:")) {
            return linha.mid(6).trimmed().split(' ').first().toLong();
        }
    }
    return -1;
}

// The document's text exactly as the extraction reads it, without the analysis.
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
    const double deles = ms_por_vez(vezes, [&] {
        QProcess processo;
        processo.start(pdftotext, { QStringLiteral("-layout"), caminho, QStringLiteral("-") });
        processo.waitForFinished(-1);
    });
    QString texto;
    const double leitura = ms_por_vez(vezes, [&] { texto = texto_poppler(caminho); });
    const double analise = ms_por_vez(vezes, [&] { dados = analisar_texto(texto); });
    std::printf("%-10s extrair_dados_pdf %8.2f ms   pdftotext -layout %8.2f ms   ratio %.2f\n", nome, nosso, deles,
        nosso / deles);
    std::printf("%-10s   of which: Poppler text %8.2f ms, analisar_texto %6.3f ms\n", "", leitura, analise);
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
    comparar(pdftotext, recibo, "1 page", 50);
    comparar(pdftotext, longo, "60 pages", 5);

    // Memory must not grow with the number of documents read one after another.
    for (int i = 0; i < 20; ++i) {
        extrair_dados_pdf(recibo);
    }
    const long antes = rss_kib();
    for (int i = 0; i < 500; ++i) {
        extrair_dados_pdf(i % 50 == 0 ? longo : recibo);
    }
    const long depois = rss_kib();
    std::printf(
        "RSS after 20 extractions %ld KiB, after 500 more %ld KiB (growth %ld KiB)\n", antes, depois, depois - antes);
    return 0;
}
