#pragma once

#include <QString>
#include <QStringList>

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

// The pieces of analisar_texto, for readers of a part of a document (one page,
// one payslip of several). All pure; none fails.

// The non-empty lines of `texto`, each trimmed, in order: the lines the
// company and the employee's name are read from.
QStringList linhas_do_texto(const QString& texto);

// Where the employee's name stands among `linhas` (indices into it): the line
// of the "Nome" label whose search found it, and the name's own line.
struct LocalNome {
    qsizetype linha_rotulo = -1;
    qsizetype linha_nome = -1;
    QString nome; // the name's line cut before an identifier, trimmed
};

// The name rule of analisar_texto; nullopt when no label line has a name.
std::optional<LocalNome> localizar_nome(const QStringList& linhas);

// Every e-mail address in `texto`, in the order of the text, repeats included;
// the first is the one analisar_texto takes.
QStringList enderecos_no_texto(const QString& texto);

} // namespace talonix
