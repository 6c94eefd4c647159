#pragma once

#include "settings/oauth.h"

#include <QByteArray>
#include <QObject>
#include <QTimer>

class QSslSocket;

namespace talonix::oauth {

// One request to a token endpoint: the form POSTed over HTTPS, HTTP/1.1, one
// request on a connection of its own. The form holds the refresh token, or
// the code with its verifier, and Google's client secret, and the answer
// holds the tokens: every buffer that held them here is wiped, the socket's
// own included, which Qt's network access manager would keep out of reach in
// a thread of its own. A redirect is a failure, never followed. Ends with
// terminado() exactly once; deleting the object cancels the request.
class PedidoToken : public QObject {
    Q_OBJECT

public:
    explicit PedidoToken(QObject* parent = nullptr);
    ~PedidoToken() override;

    // Starts the request, which the time-out of parametros() bounds; a
    // failure to start comes through terminado() at once.
    void enviar(const QUrl& ponto, const Formulario& formulario);

Q_SIGNALS:
    // The tokens are wiped once the receivers return, but for the characters a
    // receiver keeps a copy of (which it then wipes).
    void terminado(const talonix::oauth::RespostaToken& resposta);

private:
    void escrever();
    void ler();
    // Takes what arrived into recebido_; false when the answer is too long.
    bool receber();
    void avaliar(bool fechada);
    void falha_de_rede();
    void concluir(RespostaToken resposta);
    void fechar_ligacao();

    QSslSocket* socket_ = nullptr;
    QTimer prazo_;
    // The whole request, until it is written.
    QByteArray pedido_;
    // The answer as it arrives, in a buffer that never grows.
    QByteArray recebido_;
    bool terminado_ = false;
};

// PedidoToken, waiting for its answer; user input to the program waits
// meanwhile.
RespostaToken pedir_token(const QUrl& ponto, const Formulario& formulario);

} // namespace talonix::oauth
