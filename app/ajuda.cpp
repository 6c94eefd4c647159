#include "app/ajuda.h"

#include "gui/com_nome.h"
#include "gui/estilo.h"

#include <QDialogButtonBox>
#include <QPushButton>
#include <QTextBrowser>
#include <QVBoxLayout>

namespace talonix {

JanelaAjuda::JanelaAjuda(QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Guia do Talonix"));
    setStyleSheet(estilo::janela);
    // Wide enough for the guide's pictures, 820 pixels across.
    resize(900, 700);

    texto = com_nome(new QTextBrowser, "guia");
    // The window's white text on its dark background; links in the light blue
    // that the rest of the program marks with, readable there.
    QPalette cores = texto->palette();
    cores.setColor(QPalette::Link, estilo::acento);
    texto->setPalette(cores);
    texto->setOpenExternalLinks(true);
    // Its pictures are beside it in the resources, named as in the source tree.
    texto->setSource(QUrl(QStringLiteral("qrc:/ajuda/GUIA.md")), QTextDocument::MarkdownResource);

    auto* botoes = new QDialogButtonBox;
    auto* fechar = com_nome(botoes->addButton(QStringLiteral("Fechar"), QDialogButtonBox::RejectRole), "btn_fechar");
    fechar->setStyleSheet(estilo::botao_azul);
    connect(botoes, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(texto, 1);
    layout->addWidget(botoes);
}

} // namespace talonix
