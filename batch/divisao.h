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
// label and a qualifying line on the same page) and for its addresses. Names
// are compared without regard to case and with runs of white space as one
// space, addresses without regard to case.
// 1. When the pages carry one name, or none, the file is one payslip: the
//    file of one employee, as it was.
// 2. Otherwise an address printed on pages of two or more names is shared (a
//    department's, the company's); a page's own addresses are the others. The
//    payslip in hand has a name (that of its first page with one), its own
//    recipient (the first own address of its pages) and the own addresses of
//    its pages. The first page starts a payslip; a later page starts a new one
//    exactly when it carries a name and
//    (a) the payslip in hand has a name and this one differs from it, or
//    (b) the page has an own address, the payslip in hand an own recipient,
//        the page's first own address is none of the payslip's so far, and the
//        page does not print the payslip's own recipient either.
//    Every other page continues the payslip in hand.
// Each part's `dados` is analisar_texto of its own pages' text, each page
// followed by one line feed; a single part's is that of the whole file.
//
// What this keeps:
// - A file of one employee stays whole, whatever its pages repeat or print
//   (the header again, the HR department's address for questions): the name
//   rule reads one name in it (1).
// - In a file of several employees, an employee's later page continues his
//   payslip when it carries no name, or his name with no own address, the same
//   one, one beside it or one of his earlier pages; an address printed on
//   several employees' pages (HR's on each second page) is shared, not own.
// - Two employees' payslips in a row part at the second one's name, or, when
//   the name rule reads the same name on both (namesakes), at the second one's
//   own address by (b). A later page of one employee that repeats his name and
//   prints only an address found on no other employee's page and none of his
//   own cannot be told from a namesake's payslip and parts too: it then goes
//   to that address (the company's or a department's), never one employee's
//   payslip to another employee.
// - A page without a name never starts a payslip, and a payslip's recipient
//   is the first address of its text, which a later page cannot replace; the
//   addresses of its other pages are in `enderecos`, for the review to flag.
// - A file in which the name rule reads one name but whose pages are several
//   people's (namesakes only, or a layout whose line after the label is the
//   same on every page) stays one payslip, as such a file is sent today; its
//   several addresses in `enderecos` show it.
// - Pages before the first name belong to the first payslip (a cover page),
//   unless (b) says the first named page is someone else's.
// - One employee's two payslips in a row (a corrected one after the old) are
//   one part; apart in the file, they are two parts with the same address.
QList<Parte> dividir_em_partes(const QStringList& paginas);

} // namespace talonix
