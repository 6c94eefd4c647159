#pragma once

#include "settings/config.h"

#include <QMainWindow>

class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;

namespace talonix {

class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    explicit MainWindow(QWidget* parent = nullptr);

    // Replaces the list with the user's choice of PDFs; a cancel keeps it.
    void selecionar_pdfs();

    // Runs the settings dialog; after a save, config is reloaded from the file.
    void abrir_definicoes();

    // Mails every listed payslip to the address inside it, logging each attempt,
    // and ends with a summary of sent and failed files.
    void enviar_todos();
    bool _validar_config() const;

    // The settings for the whole session; replaced only after a saved settings dialog.
    Config config;

    QLineEdit* mes = nullptr;
    QLineEdit* ano = nullptr;
    QPushButton* btn_sel = nullptr;
    QListWidget* lista = nullptr;
    QPushButton* btn_enviar = nullptr;
    QPushButton* btn_conf = nullptr;
    QProgressBar* progress = nullptr;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void setup_ui();
    void permitir_acoes(bool permitir);

    // A run is in progress; a close request then waits for the current file.
    bool a_enviar_ = false;
    bool fechar_pedido_ = false;

    // Why config.json could not be read at start-up; told once the window is up.
    QString erro_ao_carregar_;
};

} // namespace talonix
