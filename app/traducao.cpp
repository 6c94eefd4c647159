#include "app/traducao.h"

#include <QCoreApplication>
#include <QTranslator>

namespace talonix {

bool instalar_traducao_qt(QCoreApplication& app)
{
    // Only our own file: Qt's qtbase_pt_BR would bring Brazilian words
    // ("Arquivo", "Salvar") that this user does not expect.
    auto* traducao = new QTranslator(&app);
    if (!traducao->load(QStringLiteral(":/traducoes/qt_pt_PT.qm"))) {
        delete traducao;
        return false;
    }
    return QCoreApplication::installTranslator(traducao);
}

} // namespace talonix
