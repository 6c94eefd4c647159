#pragma once

#include "settings/config.h"

#include <QDialog>

class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;

namespace talonix {

class PainelOAuth;

// The modal dialog in which the user edits the mail account and the templates.
// It only reads the settings it is given; a save writes the whole settings file.
class DefinicoesDialog : public QDialog {
    Q_OBJECT

public:
    DefinicoesDialog(const Config& config, QWidget* parent = nullptr);
    ~DefinicoesDialog() override;

    // Ends the dialog and wipes the clear password and client secret from it.
    void done(int resultado) override;

    // Shows or hides the password; hiding puts the mask back.
    void toggle_password();

    // Writes the settings file and accepts the dialog. When the password cannot
    // be encrypted or the file cannot be written, warns and stays open with
    // everything the user typed, leaving config.json and .key as they were.
    void guardar();

    const Config config;

    QLineEdit* email = nullptr;
    QLineEdit* smtp_user = nullptr;
    QLineEdit* smtp = nullptr;
    QSpinBox* porta = nullptr;
    QLineEdit* senha = nullptr;
    QPushButton* toggle_btn = nullptr;
    QLineEdit* nome = nullptr;
    QLineEdit* assunto = nullptr;
    QPlainTextEdit* corpo = nullptr;

private:
    void montar();
    void mostrar_dicas();
    void mostrar_mascara();
    void manter_mascara_inteira();
    void esquecer_senha();
    Config novas_definicoes(const QString& senha_encriptada) const;

    // The stored password, which the mask stands for; wiped when the dialog ends.
    QString senha_real;
    // Password or OAuth 2.0 sign-in, after the password row.
    PainelOAuth* oauth_ = nullptr;
    // 0, shown as "sem limite", leaves the pace to the server's published limit.
    QSpinBox* maximo_por_minuto_ = nullptr;
    QPushButton* btn_guardar_ = nullptr;
    // The field shows the mask that the dialog put there, not text typed.
    bool mascara_intacta_ = false;
};

} // namespace talonix
