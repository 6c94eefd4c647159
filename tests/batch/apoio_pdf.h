#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QStringList>

#include <memory>

namespace Poppler {
class Document;
}

// Reading back the PDFs the program makes, with Poppler (as a viewer does)
// and with the qpdf program (as a tool that shows a file's bytes).
namespace talonix::teste {

// The document in `pdf`, opened with `senha` as its user password; null when
// Poppler cannot load it. Poppler prints nothing.
std::unique_ptr<Poppler::Document> abrir_poppler(const QByteArray& pdf, const QByteArray& senha = {});

// Each page's text as the extraction reads it.
QStringList textos_das_paginas(Poppler::Document& documento);

// Page `pagina` drawn at 36 dpi.
QImage desenho(Poppler::Document& documento, int pagina);

// `pdf` as qpdf writes it for people to read: every stream decoded, no object
// streams (qpdf --qdf --object-streams=disable). Fails the test when qpdf fails.
QByteArray descomprimido(const QByteArray& pdf);

} // namespace talonix::teste
