#pragma once

#include <QObject>
#include <QString>

namespace talonix {

// `objeto` named `nome`: the name by which tests find a widget that is no
// public member of its window.
template <typename O> O* com_nome(O* objeto, const char* nome)
{
    objeto->setObjectName(QString::fromLatin1(nome));
    return objeto;
}

} // namespace talonix
