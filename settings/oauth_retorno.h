#pragma once

#include "settings/oauth.h"

#include <QObject>
#include <QTcpServer>

class QTcpSocket;

namespace talonix::oauth {

// The loopback end of the browser's return (RFC 8252 7.3): listens on
// 127.0.0.1 only, at a port the system chooses, reads one small request per
// connection, answers it with a plain page and closes the connection.
class RetornoLocal : public QObject {
    Q_OBJECT

public:
    explicit RetornoLocal(QObject* parent = nullptr);

    // False when no local port could be opened.
    bool escutar();
    // The redirect URI that leads back here; empty before escutar().
    QString endereco() const;
    // Stops listening; a connection already open still gets its answer.
    void fechar();

Q_SIGNALS:
    // A GET of "/", with its query's fields; other paths never count.
    void regressou(const talonix::oauth::Formulario& campos);

private:
    void nova_ligacao();
    void ler(QTcpSocket* ligacao);

    QTcpServer servidor_;
};

} // namespace talonix::oauth
