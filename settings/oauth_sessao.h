#pragma once

#include "settings/oauth.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

namespace talonix::oauth {

class PedidoToken;
class RetornoLocal;

// One interactive sign-in (RFC 8252): listens on 127.0.0.1 at a free port for
// the browser's return, opens the provider's page in the browser, takes the
// first return that carries its state and exchanges the code with its PKCE
// verifier. It ends with exactly one of concluida() or falhou(), the port
// closed; deleting the object cancels it.
class InicioSessao : public QObject {
    Q_OBJECT

public:
    // `login` goes to the provider as a hint of who should sign in; it may be
    // empty. The browser is parametros().navegador when set, else `navegador`.
    InicioSessao(Conta conta, QString login, std::function<bool(const QUrl&)> navegador, QObject* parent = nullptr);
    ~InicioSessao() override;

    // Google only: the client secret of a "Desktop app" client, presented at
    // the code exchange and wiped when the sign-in ends. Call before iniciar().
    void usar_segredo_cliente(QString segredo);

    // Starts the sign-in; a failure to start comes through falhou() at once.
    void iniciar();

Q_SIGNALS:
    // `tokens.renovacao` is never empty here. The tokens are wiped once the
    // receivers return, but for the characters a receiver keeps a copy of.
    void concluida(const talonix::oauth::Tokens& tokens);
    // Why, in Portuguese, to follow "Não foi possível iniciar sessão: ".
    void falhou(const QString& motivo);

private:
    std::optional<QString> preparar();
    void regresso(const Formulario& campos);
    void trocar_codigo(const QString& codigo);
    void resposta_token(const RespostaToken& resposta);
    void falhar(const QString& motivo);
    void encerrar();

    const Conta conta_;
    const QString login_;
    const std::function<bool(const QUrl&)> navegador_;
    QByteArray verificador_;
    // Google's client secret, for the token request only.
    QString segredo_cliente_;
    QByteArray estado_;
    Pontos destinos_;
    RetornoLocal* retorno_ = nullptr;
    QPointer<PedidoToken> troca_;
    QTimer prazo_;
    bool regressou_ = false;
    // A return with another state came: no answer to this request.
    bool regresso_alheio_ = false;
    bool terminada_ = false;
};

} // namespace talonix::oauth
