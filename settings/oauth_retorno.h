#pragma once

#include "settings/oauth.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTimer>

class QTcpSocket;

namespace talonix::oauth {

// The loopback end of the browser's return (RFC 8252 7.3): listens on
// 127.0.0.1 only, at a port the system chooses, reads one small request per
// connection, answers it with a short page and closes the connection. Any
// program on the computer can connect here: only a return that carries the
// request's state counts, and connections that never send a request are
// capped, the oldest let go first, so that none can end or stall the sign-in.
class RetornoLocal : public QObject {
    Q_OBJECT

public:
    // `estado`: the state value of the authorization request.
    explicit RetornoLocal(QByteArray estado, QObject* parent = nullptr);

    // False when no local port could be opened.
    bool escutar();
    // The redirect URI that leads back here; empty before escutar().
    QString endereco() const;
    // Stops listening; a connection already open still gets its answer.
    void fechar();

Q_SIGNALS:
    // A GET of "/" with the request's state, with its query's fields; other
    // paths never count.
    void regressou(const talonix::oauth::Formulario& campos);
    // A GET of "/" with another state or none: not the answer to this request.
    void regresso_alheio();

private:
    void nova_ligacao();
    void aceitar_de_novo();
    void ler(QTcpSocket* ligacao);
    void largar(QTcpSocket* ligacao);

    const QByteArray estado_;
    QTcpServer servidor_;
    // Connections still waiting for their request, oldest first.
    QList<QPointer<QTcpSocket>> em_espera_;
    QTimer pausa_;
};

} // namespace talonix::oauth
