#pragma once

#include <QString>

#include <atomic>
#include <optional>

namespace talonix {

// What one payslip says about where it goes: the recipient's address (absent
// when none was found), the company and the employee (empty when not found).
struct DadosPdf {
    std::optional<QString> email;
    QString nome_empresa;
    QString nome_func;
};

// Reads every page of the PDF at `pdf_path` (through the calling thread's
// LeitorPdf) and analyses its text. Never throws and prints nothing: a missing,
// unreadable, damaged or truncated file, a file that is not a PDF, a document
// that needs a password and one past the bounds of a reading (too slow, too
// large, too many pages) all give an empty result (no address), discarding
// anything found before the failure.
DadosPdf extrair_dados_pdf(const QString& pdf_path);

// The same, ended within a tenth of a second of `parar` being set (from any
// thread): then nothing, since the document was not read.
std::optional<DadosPdf> extrair_dados_pdf(const QString& pdf_path, const std::atomic_bool& parar);

// Finds address, company and employee in a document's whole text (each page's
// text followed by one line feed). Pure; never fails.
DadosPdf analisar_texto(const QString& texto);

} // namespace talonix
