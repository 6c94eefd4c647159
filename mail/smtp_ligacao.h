#pragma once

#include "mail/smtp.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class QDeadlineTimer;
class QSslSocket;

namespace talonix::smtp {

// The connection under an SMTP session: a TCP socket in clear or in TLS, with
// every wait bounded by the time-out. It knows bytes, not commands; each
// failure is Categoria::Inesperado with a detail that names what was being
// done. Closing happens in the destructor on every path. While `interromper`
// is set (from any thread), every wait ends within a moment and fails with
// Falha::interrompida.
class Ligacao {
public:
    explicit Ligacao(const std::atomic_bool* interromper = nullptr);
    ~Ligacao();
    Ligacao(const Ligacao&) = delete;
    Ligacao& operator=(const Ligacao&) = delete;

    // Connects in plain TCP or with TLS from the first byte; a TLS connection
    // verifies the certificate's chain and its name against `servidor`.
    std::optional<Falha> ligar(const QString& servidor, int porta, bool tls_implicito);
    // The TLS handshake on a connection opened in clear (STARTTLS), once
    // bytes_por_ler() is false.
    std::optional<Falha> iniciar_tls();

    // Writes all of `bytes`. Fails on a time-out for the whole write (by
    // `prazo`, or the time-out from now), on a closed connection, and when
    // the server sends more than maximo_leitura meanwhile.
    std::optional<Falha> escrever(QByteArrayView bytes);
    std::optional<Falha> escrever(QByteArrayView bytes, const QDeadlineTimer& prazo);
    // Writes `linha` and CR LF with no copy of the line of our own (it may
    // hold a credential).
    std::optional<Falha> escrever_linha(QByteArrayView linha);

    // Waits until the server sends more bytes, then appends what came to
    // `destino`. Fails on a time-out or a closed connection, TLS closed with
    // TCP left open included.
    std::optional<Falha> receber(QByteArray& destino, const QDeadlineTimer& prazo);

    bool cifrada() const;
    // The server sent bytes that nothing has read yet.
    bool bytes_por_ler() const;
    // The server closed the connection.
    bool fechada() const { return fechada_; }
    QString endereco_local() const;

private:
    // Handles this thread's events until `pronto` holds; fails when the
    // socket reports an error, at the time-out and on an interruption.
    std::optional<Falha> aguardar(const std::function<bool()>& pronto, const QString& passo);
    std::optional<Falha> aguardar_bytes(const QDeadlineTimer& prazo);
    bool interrompida() const { return interromper_ && interromper_->load(); }
    Falha falha_do_socket(const QString& passo) const;

    // Set when Qt reports that the server closed the connection. A TLS
    // close_notify with TCP left open is reported so, yet leaves the socket's
    // state connected. Declared before the socket, which reports into it.
    bool fechada_ = false;
    const std::atomic_bool* const interromper_;
    std::unique_ptr<QSslSocket> socket_;
};

} // namespace talonix::smtp
