#pragma once

#include <QDialog>

class QTextBrowser;

namespace talonix {

// The clerk's guide (GUIA.md, with its pictures, built into the program), so
// that it is at hand wherever the program runs.
class JanelaAjuda : public QDialog {
    Q_OBJECT

public:
    explicit JanelaAjuda(QWidget* parent = nullptr);

    QTextBrowser* texto = nullptr;
};

} // namespace talonix
