#pragma once

class QCoreApplication;

namespace talonix {

// Installs the European-Portuguese translation of the toolkit's own texts (file
// dialog, standard buttons, context menus), compiled into the program. Returns
// false when it cannot be loaded; the toolkit then speaks English.
bool instalar_traducao_qt(QCoreApplication& app);

} // namespace talonix
