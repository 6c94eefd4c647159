/*
 * Makes one attachment at a time from a PDF held in memory: the stored bytes, an encrypted copy of
 * the whole, or a new document of some pages. anexo checks its arguments, picks the route and
 * turns what the helpers throw into a message. Only the route for some pages uses the parsed
 * document kept in Estado, and there abrir must have succeeded before parte, which reads the page
 * list unchecked. qpdf reads objects late, so warnings are checked again after writing.
 */
#include "batch/anexo_pdf.h"

#include "batch/cifra_pdf.h"
#include "batch/nif.h"
#include "batch/paginas_pdf.h"

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <vector>

namespace talonix {
namespace {

// Thrown inside this file only, and caught at its boundary.
struct Recusa {
    // One of the ERRO_ constants itself, not a copy of its text: anexo compares this pointer by
    // address.
    const char* motivo;
};

// The streams go as they are: nothing is decoded and compressed again.
void _como_estao(QPDFWriter& escritor)
{
    escritor.setDecodeLevel(qpdf_dl_none);
    escritor.setCompressStreams(false);
}

QByteArray _bytes(QPDFWriter& escritor)
{
    escritor.setOutputMemory();
    escritor.write();
    const std::shared_ptr<Buffer> saida = escritor.getBufferSharedPointer();
    return QByteArray(reinterpret_cast<const char*>(saida->getBuffer()), static_cast<qsizetype>(saida->getSize()));
}

// qpdf looks for the header within the first kilobyte, as readers do.
bool _parece_pdf(const QByteArray& bytes) { return bytes.left(1024).contains("%PDF-"); }

// The file parsed, without repair: a repaired file may have lost objects
// without a word. `paginas_lidas` is the page count its text was read with.
std::unique_ptr<QPDF> _ler(const QByteArray& bytes, int paginas_lidas)
{
    try {
        auto documento = std::make_unique<QPDF>();
        documento->setSuppressWarnings(true);
        documento->setAttemptRecovery(false);
        documento->processMemoryFile("recibo.pdf", bytes.constData(), static_cast<size_t>(bytes.size()), "");
        const size_t paginas = documento->getAllPages().size();
        // A page may inherit its resources or size from the page tree; copied into another
        // document it would lose them unless they are written on the page itself.
        QPDFPageDocumentHelper(*documento).pushInheritedAttributesToPage();
        // Suppressed warnings are still recorded. Had the text been read from 12 pages and qpdf
        // found 11, the caller's indices could name the wrong pages, so the file is refused.
        if (documento->anyWarnings() || paginas != static_cast<size_t>(paginas_lidas)) {
            throw Recusa { ERRO_PDF_DANIFICADO };
        }
        return documento;
    } catch (const QPDFExc& e) {
        throw Recusa { e.getErrorCode() == qpdf_e_password ? ERRO_PDF_CIFRADO
                : _parece_pdf(bytes)                       ? ERRO_PDF_DANIFICADO
                                                           : ERRO_PDF_INVALIDO };
    }
}

} // namespace

struct FontePdf::Estado {
    // qpdf reads from this buffer, without copying it, for as long as documento lives; it must not
    // change after abrir, and is declared first to be destroyed last.
    QByteArray bytes;
    int paginas_lidas = 0;
    // Parsed on the first part asked for, kept for the next ones.
    std::unique_ptr<QPDF> documento;
    std::vector<QPDFObjectHandle> paginas;
    std::vector<bool> preparadas;
    pdf::Preparador preparador;
    const char* recusa = nullptr; // why the file cannot be parsed, once known

    void abrir();
    QByteArray inteiro(const QString& nif) const;
    QByteArray parte(int primeira, int ultima, const std::optional<QString>& nif);
};

void FontePdf::Estado::abrir()
{
    if (recusa) {
        throw Recusa { recusa };
    }
    if (documento) {
        return;
    }
    try {
        documento = _ler(bytes, paginas_lidas);
    } catch (const Recusa& r) {
        // Later parts get the same refusal at once, without another parse; other exceptions are
        // not remembered.
        recusa = r.motivo;
        throw;
    }
    paginas = documento->getAllPages();
    preparadas.assign(paginas.size(), false);
}

// Parsed afresh: the pages of `documento` may have been cut down for parts.
QByteArray FontePdf::Estado::inteiro(const QString& nif) const
{
    const std::unique_ptr<QPDF> proprio = _ler(bytes, paginas_lidas);
    if (proprio->isEncrypted()) {
        throw Recusa { ERRO_PDF_JA_CIFRADO };
    }
    QPDFWriter escritor(*proprio);
    _como_estao(escritor);
    pdf::cifrar(escritor, nif);
    const QByteArray saida = _bytes(escritor);
    // There was no warning when _ler returned, so one now comes from what was read since, mostly
    // by the writer; the output is dropped.
    if (proprio->anyWarnings()) {
        throw Recusa { ERRO_PDF_DANIFICADO };
    }
    return saida;
}

QByteArray FontePdf::Estado::parte(int primeira, int ultima, const std::optional<QString>& nif)
{
    // documento is shared by all parts, so this part's own warnings are found by comparing the
    // count before and after writing.
    const size_t avisos = documento->numWarnings();
    QPDF destino;
    destino.setSuppressWarnings(true);
    destino.emptyPDF();
    QPDFPageDocumentHelper paginas_destino(destino);
    for (int i = primeira; i <= ultima; ++i) {
        const auto n = static_cast<size_t>(i);
        // Ranges may overlap or be asked for again, so a page is prepared once, and before
        // addPage, which copies it as it stands then.
        if (!preparadas[n]) {
            preparador.preparar(paginas[n]);
            preparadas[n] = true;
        }
        paginas_destino.addPage(QPDFPageObjectHelper(paginas[n]), false);
    }
    QPDFWriter escritor(destino);
    // The new document starts from a low default version, while the copied pages may use features
    // of the source's.
    escritor.setMinimumPDFVersion(documento->getPDFVersion(), documento->getExtensionLevel());
    _como_estao(escritor);
    if (nif) {
        pdf::cifrar(escritor, *nif);
    }
    const QByteArray saida = _bytes(escritor);
    if (documento->numWarnings() != avisos || destino.anyWarnings()) {
        throw Recusa { ERRO_PDF_DANIFICADO };
    }
    return saida;
}

FontePdf::FontePdf(QByteArray pdf, int paginas)
    : estado_(std::make_unique<Estado>())
{
    estado_->bytes = std::move(pdf);
    estado_->paginas_lidas = paginas;
}

FontePdf::~FontePdf() = default;

PdfGerado FontePdf::anexo(int primeira, int ultima, const std::optional<QString>& nif)
{
    Estado& e = *estado_;
    try {
        if (nif && !nif_pessoa_singular(*nif)) {
            throw Recusa { ERRO_NIF_INVALIDO };
        }
        // For 5 pages the last valid index is 4; with 0 pages no range passes.
        if (primeira < 0 || ultima < primeira || ultima >= e.paginas_lidas) {
            throw Recusa { ERRO_PDF_PAGINAS };
        }
        if (primeira == 0 && ultima == e.paginas_lidas - 1) {
            return { nif ? e.inteiro(*nif) : e.bytes, {} };
        }
        e.abrir();
        if (e.documento->isEncrypted()) {
            throw Recusa { ERRO_PDF_CIFRADO };
        }
        return { e.parte(primeira, ultima, nif), {} };
    } catch (const Recusa& r) {
        // With protection on, an encrypted file is refused for that reason.
        const char* motivo = nif && r.motivo == ERRO_PDF_CIFRADO ? ERRO_PDF_JA_CIFRADO : r.motivo;
        return { std::nullopt, QString::fromUtf8(motivo) };
    } catch (const QPDFExc&) {
        // Objects are read as they are needed: damage may show only now.
        return { std::nullopt, QString::fromUtf8(ERRO_PDF_DANIFICADO) };
    } catch (...) {
        return { std::nullopt, QString::fromUtf8(ERRO_PDF_INESPERADO) };
    }
}

QString nome_anexo_parte(const QString& nome, int primeira, int ultima)
{
    constexpr qsizetype maximo = 255;
    const bool com_extensao = nome.endsWith(QLatin1String(".pdf"), Qt::CaseInsensitive);
    const QString extensao = com_extensao ? nome.right(4) : QStringLiteral(".pdf");
    QString base = com_extensao ? nome.chopped(4) : nome;
    const QString paginas = primeira == ultima ? QStringLiteral("_p%1").arg(primeira + 1)
                                               : QStringLiteral("_p%1-%2").arg(primeira + 1).arg(ultima + 1);
    // Pages 2..3 give "_p3-4", 5 characters, and the extension takes 4, so 246 are left for the
    // base name.
    const qsizetype cabe = maximo - paginas.size() - extensao.size();
    if (base.size() > cabe) {
        base.truncate(cabe);
        // The cut may fall between the two halves of a surrogate pair; the half left at the end is
        // dropped, making the name one shorter.
        if (!base.isEmpty() && base.back().isHighSurrogate()) {
            base.chop(1);
        }
    }
    return base + paginas + extensao;
}

} // namespace talonix
