#pragma once

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>

namespace talonix {

// A PDF made for one payslip, or why it could not be.
struct PdfGerado {
    std::optional<QByteArray> pdf;
    // Why there is no PDF (one of the texts below); empty when there is one.
    QString erro;
};

// The reasons FontePdf::anexo gives, as the send log shows them.
inline constexpr auto ERRO_PDF_CIFRADO = "o PDF está cifrado; não é possível separar os seus recibos";
inline constexpr auto ERRO_PDF_JA_CIFRADO = "o PDF já está cifrado; não é possível protegê-lo com o NIF do funcionário";
inline constexpr auto ERRO_PDF_DANIFICADO = "o PDF está danificado ou incompleto";
inline constexpr auto ERRO_PDF_INVALIDO = "o ficheiro não é um PDF";
inline constexpr auto ERRO_PDF_PAGINAS = "o PDF não tem as páginas deste recibo";
inline constexpr auto ERRO_NIF_INVALIDO = "o NIF do funcionário não é válido";
inline constexpr auto ERRO_PDF_INESPERADO = "erro inesperado ao preparar o PDF";

// One chosen file, from which the attachment of each of its payslips is made
// in turn. It holds the file's bytes; qpdf parses them the first time a part
// or a protected copy is asked for and keeps them parsed for the next ones, so
// a run reads a combined file once. Each attachment is built in memory when it
// is asked for and handed over whole; nothing is kept of it and nothing is
// written to disk. Not for use from two threads at once.
class FontePdf {
public:
    // `pdf`: the file's bytes, as read; `paginas`: its number of pages as its
    // text was read (the page indices of the split rule refer to those pages).
    FontePdf(QByteArray pdf, int paginas);
    ~FontePdf();
    FontePdf(const FontePdf&) = delete;
    FontePdf& operator=(const FontePdf&) = delete;

    // What leaves for the payslip on pages primeira..ultima (0-based, both
    // included):
    // - every page of the file, without `nif`: the file's own bytes, unchanged
    //   and never parsed (whether or not the file is encrypted);
    // - every page, with `nif`: the whole file, encrypted with the NIF;
    // - some pages: a new PDF holding exactly those pages (their contents, the
    //   resources those draw and their own annotations, without links to other
    //   pages or field parents), in a document of its own without document
    //   information, metadata, outline, named destinations, the document's
    //   attached files, form or page labels; encrypted with the NIF when given.
    // Encryption is AES-256 (revision 6): the user password is the NIF, the
    // owner password 256 random bits used once and never kept; printing and
    // copying allowed, changes not.
    //
    // Fails, with one of the texts above, when `nif` is not a natural
    // person's NIF; when the range is not within the pages; when the file is
    // not a PDF, is damaged or truncated (qpdf reads without repairing, and any
    // warning of it counts as damage: a part taken from a repaired file might
    // miss what a page draws), needs a password, or has another number of
    // pages than its text; when it is encrypted at all (a part, or a protected
    // copy); or on any other failure inside qpdf. Never throws.
    PdfGerado anexo(int primeira, int ultima, const std::optional<QString>& nif = std::nullopt);

private:
    struct Estado;
    std::unique_ptr<Estado> estado_;
};

// The attachment name of the payslip on pages primeira..ultima (0-based) of
// the file named `nome` (a base name): "recibos_novembro_p3-4.pdf" for pages
// 2..3 of "recibos_novembro.pdf", "_p3.pdf" for page 2 alone, the page
// numbers as the clerk counts them. The ".pdf" extension keeps its spelling
// (".PDF"); a name without it gets ".pdf". A name longer than Windows allows
// (255 characters) is cut before the page numbers. Pure.
QString nome_anexo_parte(const QString& nome, int primeira, int ultima);

} // namespace talonix
