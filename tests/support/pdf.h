#pragma once

#include <QList>
#include <QString>

// Payslip PDFs made on the spot with Qt's PDF writer, for tests and benchmarks.
namespace talonix::teste {

// One piece of text at a horizontal position (points); pieces of one printed
// line share its baseline.
struct Pedaco {
    double x;
    QString texto;
};
using Linha = QList<Pedaco>;

struct Pagina {
    QList<Linha> linhas;
    bool so_imagem = false; // the lines drawn into a picture, as a scanner would
};

Linha linha(const QString& texto);

// Writes an A4 document, one entry of `paginas` per page. Lines are drawn bottom
// line first, so a reader's top-to-bottom order must come from the layout.
// Needs a QGuiApplication. Returns false when the writer fails.
bool escrever_pdf(const QString& caminho, const QList<Pagina>& paginas);

// A full payslip page for employee `numero`: header, the employee block with
// NIF and NISS, the address funcionario<numero>@empresa.pt and forty pay rows.
Pagina recibo_exemplo(int numero);

// recibo_exemplo(numero) with `email` as the employee's address.
Pagina recibo_com_email(int numero, const QString& email);

// recibo_exemplo(numero) whose header prints the payroll department's address
// rh.geral@empresa.pt above the employee block: the first address in the text
// is the department's.
Pagina recibo_rh_primeiro(int numero);

} // namespace talonix::teste
