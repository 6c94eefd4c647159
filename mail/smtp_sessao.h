#pragma once

#include "mail/smtp.h"
#include "mail/smtp_ligacao.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QSet>
#include <QString>

#include <optional>
#include <span>
#include <variant>

namespace talonix::smtp {

// The SMTP protocol over one connection: one method per step, each sending
// its command, reading the reply and turning a refusal into the outcome the
// step stands for. Transport failures pass through as Categoria::Inesperado.
class Sessao {
public:
    // `interromper`: see Ligacao.
    explicit Sessao(const std::atomic_bool* interromper = nullptr)
        : ligacao_(interromper)
    {
    }

    // Opens the connection; fails as Categoria::Inesperado.
    std::optional<Falha> ligar(const QString& servidor, int porta, bool tls_implicito);

    // The greeting; anything but 220, or bytes that are no reply at all, fail
    // as Categoria::Ligacao.
    std::optional<Falha> saudacao();
    // Learns the extensions. A refused EHLO is no failure: the server then
    // offers none, and the step that needs one reports it.
    std::optional<Falha> ehlo();
    // Fails as Categoria::NaoSuportado when not offered, as
    // Categoria::Inesperado when refused, when the server sends anything
    // after its reply and before the handshake, or when the handshake fails.
    std::optional<Falha> starttls();
    // Only on an encrypted connection. Fails as Categoria::NaoSuportado
    // without AUTH, as Categoria::Inesperado with no mechanism in common, and
    // as Categoria::Autenticacao when the server refuses the credentials.
    // XOAUTH2 is used only when asked for, and then fails as
    // Categoria::NaoSuportado when the server does not offer it.
    std::optional<Falha> autenticar(const QString& utilizador, const QString& senha, Mecanismo mecanismo);
    // MAIL FROM, RCPT TO and DATA, in one write when the server offers
    // PIPELINING. A refused sender fails as Categoria::Remetente, a refused
    // recipient as Categoria::Destinatario, anything but 354 to DATA as
    // Categoria::Dados; the first refusal is the outcome.
    std::optional<Falha> envelope(const QString& remetente, const QString& destinatario, bool smtputf8);
    // The message data after DATA, with QUIT in the same write when the
    // server offers PIPELINING. The server's 250 to it is its acceptance of
    // the message; anything else fails as Categoria::Dados.
    std::variant<Resposta, Falha> dados(const QByteArray& mensagem);
    // Sends QUIT unless it went with the data. Any answer at all completes
    // it; only a broken connection or a silent server fail it, the latter
    // after Parametros::tempo_limite_quit_ms once the message is accepted.
    std::optional<Falha> quit();

    bool oferece(const QByteArray& extensao) const { return extensoes_.contains(extensao); }

private:
    // What a step expects of its reply: the codes that let the delivery go
    // on, and what any other reply becomes (the step's category, the
    // server's reply with the step's own words around it).
    struct Esperado {
        int codigo = 0;
        int alternativo = -1;
        Categoria categoria = Categoria::Inesperado;
        QString antes {};
        QString depois {};
    };
    struct Pedido {
        QByteArray linha;
        Esperado esperado;
    };

    // Bytes that are no valid reply fail in `invalida`; a time-out or a closed
    // connection always fails as Categoria::Inesperado.
    std::variant<Resposta, Falha> ler_resposta(Categoria invalida = Categoria::Inesperado);
    // Sends `linha` (no copy is made: it may hold a credential) and reads the
    // reply.
    std::variant<Resposta, Falha> comando(QByteArrayView linha);
    // Sends `linha`, reads the reply and fails as `esperado` says.
    std::optional<Falha> pedir(QByteArrayView linha, const Esperado& esperado);
    static std::optional<Falha> julgar(const std::variant<Resposta, Falha>& lida, const Esperado& esperado);
    // Sends `pedidos` in one write and reads every reply; the first refusal
    // fails as its `esperado` says.
    std::optional<Falha> em_grupo(std::span<const Pedido> pedidos);

    std::optional<Falha> auth_plain(const QByteArray& utilizador, const QByteArray& senha);
    std::optional<Falha> auth_login(const QByteArray& utilizador, const QByteArray& senha);
    std::optional<Falha> auth_xoauth2(const QByteArray& utilizador, const QByteArray& token);

    Ligacao ligacao_;
    // Bytes received and not yet taken by a reply.
    QByteArray buffer_;
    QSet<QByteArray> extensoes_;
    QList<QByteArray> mecanismos_;
    // QUIT went out with the message data.
    bool quit_enviado_ = false;
    // The server accepted the message.
    bool aceite_ = false;
};

} // namespace talonix::smtp
