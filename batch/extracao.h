#pragma once

#include <QString>

#include <optional>

namespace talonix {

// What one payslip says about where it goes: the recipient's address (absent
// when none was found), the company and the employee (empty when not found).
struct DadosPdf {
    std::optional<QString> email;
    QString nome_empresa;
    QString nome_func;
};

// Reads every page of the PDF at `pdf_path` and analyses its text. Never throws
// and prints nothing: a missing, unreadable, damaged or truncated file, a file
// that is not a PDF and a document that needs a password all give an empty
// result (no address), discarding anything found before the failure.
DadosPdf extrair_dados_pdf(const QString& pdf_path);

// Finds address, company and employee in a document's whole text (each page's
// text followed by one line feed). Pure; never fails.
DadosPdf analisar_texto(const QString& texto);

} // namespace talonix
