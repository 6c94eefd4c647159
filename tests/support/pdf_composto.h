#pragma once

#include "support/pdf.h"

#include <QByteArray>
#include <QList>
#include <QString>

// Combined payslip files (one payslip per employee in one PDF), with every
// place a PDF can hold another page's text; for tests and benchmarks.
namespace talonix::teste {

struct Funcionario {
    QString nome;
    QString email;
    QString nif;
};

// A payslip page for `f`: header, the employee block with the NIF and the
// company's NIF, the address and a few pay rows.
Pagina recibo_de(const Funcionario& f);

// The pages drawn with escrever_pdf, one per employee, then, through qpdf:
// - one resources dictionary for all pages, on the page tree's root, with the
//   page size and a rotation of 90 degrees there too (every page inherits
//   them); in it, for each page, a form that writes "Marca <name>" in
//   Helvetica and an image whose dictionary says "Imagem de <name>", each
//   drawn on its page only;
// - on each page, a widget of one text field with kids on every page (the
//   field's value names everyone; each widget's appearance "Campo de
//   <name>"), a link to the next page whose text says "Ir para <next name>",
//   a link to a web address, and an open action naming the next employee;
// - an outline and named destinations titled with the names, an attached
//   file listing every name, page labels, document information and XMP
//   metadata naming everyone, and the form that holds the field.
// Needs a QGuiApplication. Returns an empty array when drawing fails.
QByteArray recibos_compostos(const QList<Funcionario>& funcionarios);

} // namespace talonix::teste
