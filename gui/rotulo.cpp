/*
 * Makes one text serve as both a field's visible label and its accessible name.
 */
#include "gui/rotulo.h"

#include <QLabel>

namespace talonix {

QLabel* rotulo_para(const QString& texto, QWidget* campo)
{
    // Created without a parent, so the caller must place or delete it.
    auto* rotulo = new QLabel(texto);
    rotulo->setBuddy(campo);
    QString nome = texto;
    // "&Nome:" becomes "Nome:", then "Nome".
    nome.remove(u'&');
    if (nome.endsWith(u':')) {
        nome.chop(1);
    }
    campo->setAccessibleName(nome);
    return rotulo;
}

} // namespace talonix
