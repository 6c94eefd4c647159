#pragma once

#include "settings/config.h"
#include "settings/oauth.h"
#include "settings/senha.h"

#include <QWidget>

#include <functional>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace talonix {

namespace oauth {
class InicioSessao;
}

// The sign-in row of the settings dialog: password (the default) or OAuth 2.0
// with Microsoft 365 or Google, the application (client) ID, the Microsoft
// tenant, Google's client secret, and the button that signs in through the
// browser. A refresh token obtained here stays in memory until the dialog
// saves; closing the dialog without saving drops it.
class PainelOAuth : public QWidget {
    Q_OBJECT

public:
    // `login` gives the SMTP login name as the dialog shows it at that moment.
    PainelOAuth(const Config& config, std::function<QString()> login, QWidget* parent = nullptr);
    ~PainelOAuth() override;

    // Appends the sign-in members after the eight for an OAuth choice; nothing
    // for a password. The refresh token goes along only when it belongs to the
    // chosen provider, client ID and tenant. Fails when it cannot be encrypted.
    [[nodiscard]] std::optional<QString> acrescentar(Config& cfg) const;

    // Empties the client secret's field and wipes what it held.
    void esquecer_segredo();

private:
    void montar(const Config& config);
    // Starts a sign-in in the browser, or cancels the one under way.
    void iniciar_ou_cancelar();
    std::optional<oauth::Conta> conta_escolhida() const;
    bool pertence(const std::optional<oauth::Conta>& dona) const;
    void mostrar_escolha();
    void mostrar_estado();
    void mostrar_mascara_segredo();
    void manter_mascara_inteira();
    // The client secret in a buffer of its own, for the caller to wipe.
    QString segredo_em_claro() const;
    // The stored text for the client secret: the one in the file while the
    // mask stands, else the field's, encrypted; empty for none.
    SenhaEncriptada segredo_encriptado() const;
    void concluida(const oauth::Tokens& tokens);
    void falhou(const QString& motivo);
    void cancelar();

    const std::function<QString()> login_;
    QComboBox* autenticacao_ = nullptr;
    QWidget* detalhes_ = nullptr;
    QLineEdit* id_cliente_ = nullptr;
    QLineEdit* inquilino_ = nullptr;
    // Never shows a stored secret: a mask stands for it until typed over.
    QLineEdit* segredo_cliente_ = nullptr;
    QPushButton* btn_sessao_ = nullptr;
    QLabel* estado_sessao_ = nullptr;

    // The stored refresh token, as the file holds it, and its account.
    QString renovacao_guardada_;
    std::optional<oauth::Conta> conta_guardada_;
    // The stored client secret, as the file holds it, which the mask stands for.
    QString segredo_guardado_;
    bool mascara_intacta_ = false;
    // The one obtained in this dialog, in clear until the save encrypts it.
    QString renovacao_nova_;
    std::optional<oauth::Conta> conta_nova_;
    QString identidade_;
    QString falha_;

    oauth::InicioSessao* sessao_ = nullptr;
};

} // namespace talonix
