// talonix-leitor: reads payslip PDFs for Talonix, one request after another,
// and sends back each page's text as it comes (batch/leitor_quadros.h). It runs
// as a process of its own so that the program can end it at any moment: the
// program bounds a reading's time and memory, and ends a reader past a bound,
// on "Parar" or as it closes.
#include "batch/leitor_quadros.h"

#include <poppler-qt6.h>

#include <QString>

#include <cstdio>
#include <memory>
#include <optional>

#ifdef Q_OS_WIN
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {

using namespace talonix::leitor;

void _silencio(const QString&, const QVariant&) { }

// The frames go out through a copy of standard output, and standard output
// itself goes to standard error, which the program discards: nothing that a
// library prints can reach the program as a frame.
std::FILE* _canal_de_respostas()
{
#ifdef Q_OS_WIN
    _setmode(_fileno(stdin), _O_BINARY);
    const int canal = _dup(_fileno(stdout));
    _dup2(_fileno(stderr), _fileno(stdout));
    if (canal < 0) {
        return nullptr;
    }
    _setmode(canal, _O_BINARY);
    return _fdopen(canal, "wb");
#else
    const int canal = ::dup(STDOUT_FILENO);
    ::dup2(STDERR_FILENO, STDOUT_FILENO);
    return canal < 0 ? nullptr : ::fdopen(canal, "wb");
#endif
}

// The next request's path; nothing when the input has ended or is broken.
std::optional<QString> _pedido()
{
    char cabeca[cabecalho];
    if (std::fread(cabeca, 1, sizeof cabeca, stdin) != sizeof cabeca || Tipo(cabeca[0]) != Tipo::Pedido) {
        return std::nullopt;
    }
    const quint32 tamanho = ler_numero(cabeca + 1);
    if (tamanho > maximo) {
        return std::nullopt;
    }
    QByteArray caminho(qsizetype(tamanho), Qt::Uninitialized);
    if (std::fread(caminho.data(), 1, tamanho, stdin) != tamanho) {
        return std::nullopt;
    }
    return QString::fromUtf8(caminho);
}

bool _enviar(std::FILE* saida, Tipo tipo, const QByteArray& dados = {})
{
    const QByteArray bytes = quadro(tipo, dados);
    return std::fwrite(bytes.constData(), 1, size_t(bytes.size()), saida) == size_t(bytes.size())
        && std::fflush(saida) == 0;
}

// Poppler keeps its global tables (built-in fonts, encodings, character maps)
// only while some document is open, and builds them again for the next one: an
// empty document, open for the reader's whole life, spares every payslip that.
std::unique_ptr<Poppler::Document> _documento_permanente()
{
    const QByteArray objetos[] = { "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] >>" };
    QByteArray pdf = "%PDF-1.4\n";
    QByteArray xref = "xref\n0 4\n0000000000 65535 f \n";
    for (int i = 0; i < 3; ++i) {
        xref += QByteArray::number(pdf.size()).rightJustified(10, '0') + " 00000 n \n";
        pdf += QByteArray::number(i + 1) + " 0 obj\n" + objetos[i] + "\nendobj\n";
    }
    const QByteArray inicio_xref = QByteArray::number(pdf.size());
    return Poppler::Document::loadFromData(
        pdf + xref + "trailer\n<< /Size 4 /Root 1 0 R >>\nstartxref\n" + inicio_xref + "\n%%EOF\n");
}

// False when the program is no longer listening.
bool _ler(const QString& caminho, std::FILE* saida)
{
    const std::unique_ptr<Poppler::Document> documento = Poppler::Document::load(caminho);
    if (!documento || documento->isLocked()) {
        return _enviar(saida, Tipo::Ilegivel);
    }
    const int paginas = documento->numPages();
    if (!_enviar(saida, Tipo::Aberto, numero(quint32(paginas)))) {
        return false;
    }
    for (int i = 0; i < paginas; ++i) {
        const std::unique_ptr<Poppler::Page> pagina = documento->page(i);
        if (!pagina) {
            return _enviar(saida, Tipo::Ilegivel);
        }
        const QByteArray texto = pagina->text(QRectF(), Poppler::Page::PhysicalLayout).toUtf8();
        if (texto.size() > qsizetype(maximo)) {
            return _enviar(saida, Tipo::Ilegivel);
        }
        if (!_enviar(saida, Tipo::Pagina, texto)) {
            return false;
        }
    }
    return _enviar(saida, Tipo::Fim);
}

} // namespace

int main()
{
#ifdef Q_OS_WIN
    // A reader that fails ends quietly; the program starts another.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
#endif
    Poppler::setDebugErrorFunction(_silencio, QVariant());
    const std::unique_ptr<Poppler::Document> permanente = _documento_permanente();
    std::FILE* saida = _canal_de_respostas();
    if (!saida) {
        return 1;
    }
    try {
        while (const std::optional<QString> caminho = _pedido()) {
            if (!_ler(*caminho, saida)) {
                return 1;
            }
        }
    } catch (...) {
        // Out of memory past the bound, most likely: the program counts the
        // document as unreadable and starts another reader.
        return 2;
    }
    return 0;
}
