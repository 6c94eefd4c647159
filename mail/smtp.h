#pragma once

#include "mail/mensagem.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QSet>
#include <QString>

#include <iterator>
#include <memory>
#include <optional>
#include <variant>

class QDeadlineTimer;
class QSslSocket;

namespace talonix::smtp {

// Values that tests change; the product never does.
struct Parametros {
    // For connecting, for the TLS handshake and for each read or write.
    int tempo_limite_ms = 30000;
    // The standard ports that choose the security mode.
    int porta_smtp = 25;
    int porta_smtps = 465;
    int porta_submissao = 587;
};
Parametros& parametros();

// The failure categories of a delivery, in the order in which they are tested;
// Inesperado, the catch-all, stays last.
enum class Categoria {
    Autenticacao,
    NaoSuportado,
    Ligacao,
    Destinatario,
    Remetente,
    Dados,
    Inesperado,
};

// The fixed start of each category's outcome text (UTF-8), in the order of
// Categoria. Clerks look these words up in the send log and in their guide,
// whose test reads this table.
inline constexpr const char* prefixos_falha[] = {
    "Autenticação falhou (SMTPAuthenticationError): ",
    "Servidor não suporta o comando necessário (SMTPNotSupportedError): ",
    "Falha de ligação (SMTPConnectError): ",
    "Destinatário rejeitado (SMTPRecipientsRefused): ",
    "Remetente rejeitado (SMTPSenderRefused): ",
    "Erro de dados (SMTPDataError): ",
    "Erro inesperado: ",
};
static_assert(std::size(prefixos_falha) == static_cast<std::size_t>(Categoria::Inesperado) + 1,
    "one outcome prefix per failure category");

struct Falha {
    Categoria categoria = Categoria::Inesperado;
    QString detalhe;
    // The server's refusal behind the failure, when there was one (code 0
    // otherwise), so that a limit the server names can be recognised.
    int codigo = 0;
    QByteArray resposta = {};
};

// How the login proves itself: a password (AUTH PLAIN or LOGIN) or an OAuth 2.0
// access token (AUTH XOAUTH2), which then travels where the password would.
enum class Mecanismo { Senha, XOAuth2 };

// The outcome text of a failure: its category's fixed prefix, then the detail.
QString texto_da_falha(const Falha& falha);

struct Resposta {
    int codigo = 0;
    // The text of every line after the code, lines joined with "\n".
    QByteArray texto;
    QList<QByteArray> linhas() const;
};

// A login the server refused: its reply, or a word that it gave none.
Falha autenticacao_recusada(const Resposta& resposta);

// "550 5.1.1 User unknown": the code and the reply text as UTF-8, undecodable
// bytes dropped, the lines of a multi-line reply kept on their own lines.
QString descrever(const Resposta& resposta);

// Collects the lines of one reply as they arrive. A line is three digits, then
// a space, a hyphen or nothing; every line of a reply has the same code. Lines
// and replies have a size cap so a hostile server cannot make us buffer
// without limit.
class LeitorResposta {
public:
    static constexpr qsizetype maximo_linha = 4096;
    static constexpr qsizetype maximo_linhas = 200;

    enum class Estado { Incompleta, Completa, Invalida };

    // Consumes whole lines from the front of `buffer`; stops after the last line
    // of a reply so bytes that follow stay in `buffer`.
    Estado consumir(QByteArray& buffer);
    const Resposta& resposta() const { return resposta_; }
    const QString& erro() const { return erro_; }

private:
    Estado linha(QByteArray linha);

    Resposta resposta_;
    qsizetype linhas_ = 0;
    QString erro_;
};

// The most of what the server sends that the socket holds before we read it:
// room for the largest reply we accept. More than that arriving while we
// write is no SMTP server's doing.
inline constexpr qint64 maximo_leitura = LeitorResposta::maximo_linhas * (LeitorResposta::maximo_linha + 2);

// The message data as it goes after DATA: line ends made CR LF, a dot doubled
// at the start of every line, and the closing "." line.
QByteArray preparar_dados(const QByteArray& mensagem);

// A name for EHLO: `nome_maquina` when it is a valid domain name, else the
// address literal of the local end of the connection.
QByteArray nome_ehlo(const QString& nome_maquina, const QString& endereco_local);

// An open SMTP session. Closing happens in the destructor on every path; QUIT
// only through terminar().
class Ligacao {
public:
    Ligacao();
    ~Ligacao();
    Ligacao(const Ligacao&) = delete;
    Ligacao& operator=(const Ligacao&) = delete;

    // Connects in plain TCP or with TLS from the first byte; fails as
    // Categoria::Inesperado.
    std::optional<Falha> ligar(const QString& servidor, int porta, bool tls_implicito);

    // Protocol steps: each one reads its reply and maps it to its outcome.
    std::optional<Falha> saudacao();
    std::optional<Falha> ehlo();
    std::optional<Falha> starttls();
    std::optional<Falha> autenticar(
        const QString& utilizador, const QString& senha, Mecanismo mecanismo = Mecanismo::Senha);
    std::optional<Falha> mail_from(const QString& remetente, bool smtputf8);
    std::optional<Falha> rcpt_to(const QString& destinatario);
    std::optional<Falha> dados(const QByteArray& mensagem);
    std::optional<Falha> quit();

    bool oferece(const QByteArray& extensao) const;
    bool cifrada() const;

private:
    // Transport; each fails as Categoria::Inesperado. A write also fails when
    // the server sends more than maximo_leitura meanwhile.
    std::optional<Falha> iniciar_tls();
    std::optional<Falha> escrever(QByteArrayView bytes);
    // Bytes that are no valid reply fail in `invalida`; a time-out or a closed
    // connection always fails as Categoria::Inesperado.
    std::variant<Resposta, Falha> ler_resposta(Categoria invalida = Categoria::Inesperado);
    // Sends `linha` and CR LF, making no copy of the line (it may hold a
    // credential), and reads the reply.
    std::variant<Resposta, Falha> comando(QByteArrayView linha);
    // Waits until the server sends more bytes; fails on a time-out or a closed
    // connection, TLS closed with TCP left open included.
    std::optional<Falha> aguardar_bytes(const QDeadlineTimer& prazo);

    std::optional<Falha> esperar(const Resposta& resposta, int codigo, Categoria categoria, const QString& passo);
    std::optional<Falha> auth_plain(const QByteArray& utilizador, const QByteArray& senha);
    std::optional<Falha> auth_login(const QByteArray& utilizador, const QByteArray& senha);
    std::optional<Falha> auth_xoauth2(const QByteArray& utilizador, QByteArray token);
    std::optional<Falha> falha_transporte(const QString& passo) const;

    // Set when Qt reports that the server closed the connection. A TLS
    // close_notify with TCP left open is reported so, yet leaves the socket's
    // state connected. Declared before the socket, which reports into it.
    bool fechada_ = false;
    std::unique_ptr<QSslSocket> socket_;
    QByteArray buffer_;
    QSet<QByteArray> extensoes_;
    QList<QByteArray> mecanismos_;
};

using ResultadoLigacao = std::variant<std::unique_ptr<Ligacao>, Falha>;

// Opens a connection with the security mode that `porta` selects and logs in.
// Fails with the outcome of the reported attempt; AUTH never goes before a
// completed TLS handshake.
ResultadoLigacao _smtp_connect_and_login(const QString& servidor, const QString& porta, const QString& utilizador,
    const QString& senha, Mecanismo mecanismo = Mecanismo::Senha);

// MAIL FROM, RCPT TO and DATA for one message. Fails before sending anything
// when verificar_enderecos() rejects an address.
std::optional<Falha> enviar_mensagem(
    Ligacao& ligacao, const QString& remetente, const QString& destinatario, const Mensagem& mensagem);

// The whole delivery of a built message: login, envelope, data and QUIT; the
// connection is closed on every path. A failed QUIT fails the delivery even
// after the server accepted the message.
std::optional<Falha> entregar(const QString& servidor, const QString& porta, const QString& utilizador,
    const QString& senha, const QString& remetente, const QString& destinatario, const Mensagem& mensagem,
    Mecanismo mecanismo = Mecanismo::Senha);

// Fails when an envelope address is empty or blank, or holds CR, LF, '<' or
// '>', which could end the command early or smuggle in another one.
std::optional<Falha> verificar_enderecos(const QString& remetente, const QString& destinatario);

} // namespace talonix::smtp
