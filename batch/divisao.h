#pragma once

#include "batch/extracao.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace talonix {

// One payslip of a file: its pages and what they say.
struct Parte {
    // Page indices, 0-based, both included (the clerk's page numbers are one more).
    int primeira_pagina = 0;
    int ultima_pagina = 0;
    // analisar_texto of its pages' text, each page followed by one line feed.
    DadosPdf dados;
    // The distinct addresses of its pages, in the order of the text, each as
    // first printed; compared without regard to case, as mail servers do. More
    // than one: the pages name several addresses, which the clerk should see.
    QStringList enderecos;
};

// Cuts a file into its payslips, given the text of each of its pages in order
// (an empty text for a page without one). Pure; never fails. No pages give no
// parts; otherwise the parts cover every page, in order, without gaps.
//
// Each page is read on its own with the name rule of analisar_texto (a "Nome"
// label and a qualifying line on the same page) and for its addresses. Names are
// compared without regard to case and with runs of white space as one space.
// The payslip in hand has a name (that of its first page with one, if any), its
// recipient (the first address of its pages) and the addresses of its pages.
// The first page starts a payslip; a later page starts a new one exactly when
// it carries a name and
//   (a) the payslip in hand has a name and this one differs from it, or
//   (b) the page carries an address, the payslip in hand has a recipient, the
//       page's first address is none of the payslip's addresses so far, and the
//       page does not print the payslip's recipient either.
// Every other page continues the payslip in hand.
//
// What this keeps:
// - A file of one employee's pages, whose pages carry one name or none, gives
//   one part of every page, whose `dados` is analisar_texto of the whole text:
//   the file as it was. Its second page stays with it when it repeats the
//   header (same name; same address, none, or one beside the recipient's or
//   already printed on the first page) and when it prints another address
//   without the name (the HR department's, for questions).
// - Two employees' payslips in a row part at the second one's name; when the
//   name rule reads the same name on both (namesakes, or a layout whose line
//   after the label is not the name), at the second one's own address by (b).
// - A page without a name never starts a payslip, and a payslip's recipient
//   is the first address of its text, which a later page cannot replace; the
//   addresses of its other pages are in `enderecos`, for the review to flag.
// - The one layout in which one employee's pages part: a later page repeats
//   the name and prints another address first, but neither the employee's
//   address nor any address of the earlier pages. Nothing tells it from a
//   namesake's payslip, so it is taken for one and goes to the address it
//   prints (the company's or a department's, in such a layout): a page of
//   one's payslip to the office that made it, rather than a namesake's
//   payslip to another employee.
// - Pages before the first name belong to the first payslip (a cover page),
//   unless (b) says the first named page is someone else's.
// - One employee's two payslips in a row (a corrected one after the old) are
//   one part; apart in the file, they are two parts with the same address.
QList<Parte> dividir_em_partes(const QStringList& paginas);

} // namespace talonix
