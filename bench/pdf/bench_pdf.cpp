// The PDF of each payslip of a combined file: a 1000-page file (one page per
// employee) is drawn twice, as the PDF writer makes it (each page its own
// resources) and with every trap of the tests' combined files (one resources
// dictionary listing every page's form and image, a field with a widget on
// every page, an outline...). For each: the split rule over its page texts,
// opening it, one part per employee built in turn from one source kept open,
// the same protected with the employee's NIF, and resident memory along the
// way; then the protection of a one-page payslip file, the usual case.
// Build in Release for figures. Optional argument: the number of pages.

#include "batch/anexo_pdf.h"
#include "batch/cifra_pdf.h"
#include "batch/divisao.h"
#include "support/pdf_composto.h"

#include <poppler-qt6.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>

#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <cstdio>
#include <ctime>
#include <functional>

using namespace talonix;
using namespace talonix::teste;

namespace {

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

double ms(const std::function<void()>& trabalho)
{
    QElapsedTimer relogio;
    relogio.start();
    trabalho();
    return double(relogio.nsecsElapsed()) / 1e6;
}

// The process's CPU time, all threads, in ms.
double cpu_ms()
{
    timespec t {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

QByteArray carga()
{
    QFile ficheiro(QStringLiteral("/proc/loadavg"));
    return ficheiro.open(QIODevice::ReadOnly) ? ficheiro.readAll().trimmed() : QByteArray("?");
}

// A natural person's NIF for employee `n`: eight digits and their check digit.
QString nif_de(int n)
{
    const QString base = QString::number(10000000 + n);
    int soma = 0;
    for (int i = 0; i < 8; ++i) {
        soma += (base[i].unicode() - u'0') * (9 - i);
    }
    const int resto = soma % 11;
    return base + QString::number(resto < 2 ? 0 : 11 - resto);
}

QList<Funcionario> funcionarios(int n)
{
    QList<Funcionario> lista;
    for (int i = 1; i <= n; ++i) {
        lista.append(
            { QStringLiteral("Funcionario %1 Exemplo").arg(i), QStringLiteral("f%1@empresa.pt").arg(i), nif_de(i) });
    }
    return lista;
}

QByteArray desenhado(const QList<Funcionario>& lista)
{
    QList<Pagina> paginas;
    for (const Funcionario& f : lista) {
        paginas << recibo_de(f);
    }
    QTemporaryDir pasta;
    const QString caminho = pasta.filePath(QStringLiteral("recibos.pdf"));
    QFile ficheiro(caminho);
    if (!escrever_pdf(caminho, paginas) || !ficheiro.open(QIODevice::ReadOnly)) {
        return {};
    }
    return ficheiro.readAll();
}

QStringList textos(const QByteArray& pdf)
{
    QStringList lidos;
    const auto documento = Poppler::Document::loadFromData(pdf);
    for (int i = 0; documento && i < documento->numPages(); ++i) {
        lidos << documento->page(i)->text(QRectF(), Poppler::Page::PhysicalLayout);
    }
    return lidos;
}

void medir(const char* nome, const QByteArray& pdf, const QList<Funcionario>& lista)
{
    const int n = static_cast<int>(lista.size());
    const QStringList paginas = textos(pdf);
    QList<Parte> partes;
    const double divisao = ms([&] { partes = dividir_em_partes(paginas); });
    if (partes.size() != n) {
        std::printf("%s: %lld parts instead of %d, the fixture is wrong\n", nome, qlonglong(partes.size()), n);
        return;
    }
    std::printf("%s: %d pages, %.1f MiB; split rule %.2f ms (%.4f ms a page)\n", nome, n,
        double(pdf.size()) / 1048576.0, divisao, divisao / n);

    for (const bool protegido : { false, true }) {
        const long rss_antes = rss_kib();
        FontePdf fonte(pdf, n);
        qint64 bytes = 0;
        int falhas = 0;
        const auto parte = [&](int i) {
            const PdfGerado gerado = fonte.anexo(i, i, protegido ? std::optional(lista[i].nif) : std::nullopt);
            bytes += gerado.pdf ? gerado.pdf->size() : 0;
            falhas += gerado.pdf ? 0 : 1;
        };
        const double primeira = ms([&] { parte(0); });
        const long rss_primeira = rss_kib();
        const double cpu_antes = cpu_ms();
        const double resto = ms([&] {
            for (int i = 1; i < n; ++i) {
                parte(i);
            }
        });
        const double cpu = (cpu_ms() - cpu_antes) / (n - 1);
        std::printf("  %s: first part (opens the file) %.1f ms; the other %d parts %.2f ms each (CPU %.2f ms),"
                    " %.2f ms each with the opening; %.1f KiB a part; %d failed;"
                    " RSS %ld KiB before, %ld after the first part, %ld after all\n",
            protegido ? "protected" : "plain", primeira, n - 1, resto / (n - 1), cpu, (primeira + resto) / n,
            double(bytes) / n / 1024.0, falhas, rss_antes, rss_primeira, rss_kib());
    }
}

void um_recibo_por_ficheiro()
{
    const QList<Funcionario> um = funcionarios(1);
    const QByteArray pdf = desenhado(um);
    constexpr int vezes = 200;
    int falhas = 0;
    const double cpu_antes = cpu_ms();
    const double protegido = ms([&] {
        for (int i = 0; i < vezes; ++i) {
            FontePdf fonte(pdf, 1);
            falhas += fonte.anexo(0, 0, um.first().nif).pdf ? 0 : 1;
        }
    });
    const double cpu_protegido = cpu_ms() - cpu_antes;
    const double simples = ms([&] {
        for (int i = 0; i < vezes; ++i) {
            FontePdf fonte(pdf, 1);
            falhas += fonte.anexo(0, 0).pdf ? 0 : 1;
        }
    });
    std::printf("one-page payslip file (%.1f KiB): protected %.2f ms (CPU %.2f ms), as it is %.4f ms; %d failed\n",
        double(pdf.size()) / 1024.0, protegido / vezes, cpu_protegido / vezes, simples / vezes, falhas);
}

// The passwords' hashes alone, ours against qpdf's own, writing an empty
// document.
void so_a_cifra()
{
    QPDF vazio;
    vazio.emptyPDF();
    constexpr int vezes = 100;
    const auto medir_cifra = [&](const char* nome, const std::function<void(QPDFWriter&)>& cifrar) {
        const double cpu_antes = cpu_ms();
        const double total = ms([&] {
            for (int i = 0; i < vezes; ++i) {
                QPDFWriter escritor(vazio);
                escritor.setOutputMemory();
                cifrar(escritor);
                escritor.write();
            }
        });
        std::printf("  %s: %.2f ms (CPU %.2f ms)\n", nome, total / vezes, (cpu_ms() - cpu_antes) / vezes);
    };
    std::printf("revision 6 encryption of an empty document:\n");
    medir_cifra("ours (OpenSSL)", [](QPDFWriter& w) { pdf::cifrar(w, QStringLiteral("123456789")); });
    medir_cifra("qpdf's own", [](QPDFWriter& w) {
        w.setR6EncryptionParameters("123456789", "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef",
            true, true, false, false, false, false, qpdf_r3p_full, true);
    });
}

} // namespace

int main(int argc, char* argv[])
{
    QGuiApplication app(argc, argv);
    const int n = argc > 1 ? QByteArray(argv[1]).toInt() : 1000;
    const QList<Funcionario> lista = funcionarios(n);
    std::printf("load average before: %s\n", carga().constData());
    medir("as drawn", desenhado(lista), lista);
    medir("with every trap", recibos_compostos(lista), lista);
    um_recibo_por_ficheiro();
    so_a_cifra();
    std::printf("load average after: %s\n", carga().constData());
    return 0;
}
