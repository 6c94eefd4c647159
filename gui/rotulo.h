#pragma once

#include <QString>

class QLabel;
class QWidget;

namespace talonix {

// A label showing `texto`, whose letter after '&' is its access key: Alt and
// that letter move the focus to `campo`, and a screen reader reads the text,
// without the mark and the colon, as the field's name, wherever the label
// sits (the toolkit finds a name only in a label beside the field).
QLabel* rotulo_para(const QString& texto, QWidget* campo);

} // namespace talonix
