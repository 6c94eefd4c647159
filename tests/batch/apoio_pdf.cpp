/*
 * Opens PDFs with Poppler to read and draw their pages, and runs qpdf to expand a file so that its
 * bytes can be searched. descomprimido goes through two files with fixed names in the working
 * directory, so its calls must follow one another.
 */
#include "apoio_pdf.h"

#include "support/apoio.h"

#include <poppler-qt6.h>

#include <QProcess>

using namespace Qt::StringLiterals;

namespace talonix::teste {
namespace {

void silencio(const QString&, const QVariant&) { }

} // namespace

std::unique_ptr<Poppler::Document> abrir_poppler(const QByteArray& pdf, const QByteArray& senha)
{
    // The static's initialiser runs once, on the first call; the comma expression just gives it a
    // value to hold.
    static const bool silenciado = (Poppler::setDebugErrorFunction(silencio, QVariant()), true);
    Q_UNUSED(silenciado);
    return Poppler::Document::loadFromData(pdf, senha, senha);
}

QStringList textos_das_paginas(Poppler::Document& documento)
{
    QStringList textos;
    for (int i = 0; i < documento.numPages(); ++i) {
        textos << documento.page(i)->text(QRectF(), Poppler::Page::PhysicalLayout);
    }
    return textos;
}

QImage desenho(Poppler::Document& documento, int pagina)
{
    documento.setRenderHint(Poppler::Document::Antialiasing, false);
    return documento.page(pagina)->renderToImage(36, 36);
}

QByteArray descomprimido(const QByteArray& pdf)
{
    escrever_ficheiro(u"para_ler.pdf"_s, pdf);
    // Removes the result of an earlier call, so that old output cannot be taken for this one's.
    QFile::remove(u"lido.pdf"_s);
    QProcess processo;
    iniciar_linux(processo, u"qpdf"_s,
        { u"--qdf"_s, u"--object-streams=disable"_s, u"--decode-level=all"_s, u"para_ler.pdf"_s, u"lido.pdf"_s });
    // qpdf exits with 3 when it has nothing worse than warnings, so a file it had to repair fails
    // here too.
    if (!processo.waitForFinished() || processo.exitCode() != 0) {
        QTest::qFail(processo.readAllStandardError().constData(), __FILE__, __LINE__);
        return {};
    }
    return ler_ficheiro(u"lido.pdf"_s);
}

} // namespace talonix::teste
