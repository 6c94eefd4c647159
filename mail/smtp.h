#pragma once

// SMTP delivery in three layers, as the files go: smtp_ligacao.* is the
// connection (socket, TLS, bounded waits), smtp_sessao.* the protocol steps
// (one method per command, each mapping its reply to an outcome) and
// smtp.cpp the driver (security mode by port, the order of the steps).
// smtp_texto.cpp holds the pure parts: reply parsing, outcome texts, data
// transparency and the EHLO name.

#include "mail/mensagem_pronta.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <atomic>
#include <iterator>
#include <memory>
#include <optional>
#include <variant>

namespace talonix::smtp {

// Values that tests change; the product never does.
struct Parametros {
    // For connecting, for the TLS handshake and for each read or write.
    int tempo_limite_ms = 30000;
    // For QUIT once the server has accepted the message: the message no
    // longer depends on it, and a clerk need not wait the whole time-out.
    int tempo_limite_quit_ms = 5000;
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
    // The caller asked for the wait to end (a login check stopped by the
    // user): nothing went wrong with the account or the server.
    bool interrompida = false;
};

// The outcome text of a failure: its category's fixed prefix, then the detail.
QString texto_da_falha(const Falha& falha);

struct Resposta {
    int codigo = 0;
    // The text of every line after the code, lines joined with "\n".
    QByteArray texto;
    QList<QByteArray> linhas() const;
};

// The reply text as UTF-8, undecodable bytes dropped, the lines of a
// multi-line reply kept on their own lines.
QString texto_da_resposta(const Resposta& resposta);
// "550 5.1.1 User unknown": the code, then texto_da_resposta().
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

// How the login proves itself: a password (AUTH PLAIN or LOGIN) or an OAuth 2.0
// access token (AUTH XOAUTH2), which then travels where the password would.
enum class Mecanismo { Senha, XOAuth2 };

// The mail account as one delivery uses it, read from the settings by the
// delivery's entry point.
struct Conta {
    QString servidor;
    // As the settings hold it; the connection step makes it a number.
    QString porta;
    QString utilizador;
    // The password, or an OAuth 2.0 account's access token.
    QString senha;
    QString remetente;
    Mecanismo mecanismo = Mecanismo::Senha;

    Conta() = default;
    // Not copyable: a copy would share the password's buffer, which the first
    // one to go would wipe under the other.
    Conta(const Conta&) = delete;
    Conta& operator=(const Conta&) = delete;
    Conta(Conta&&) = default;
    Conta& operator=(Conta&&) = default;
    // Wipes the password.
    ~Conta();
};

// An SMTP session on which the login succeeded (smtp_sessao.h).
class Sessao;
using SessaoAutenticada = std::variant<std::unique_ptr<Sessao>, Falha>;

// Opens a connection with the security mode that `porta` selects and logs in.
// Fails with the outcome of the reported attempt; AUTH never goes before a
// completed TLS handshake. While `interromper` is set (from any thread), every
// wait ends at once and the call fails with Falha::interrompida.
SessaoAutenticada _smtp_connect_and_login(const QString& servidor, const QString& porta, const QString& utilizador,
    const QString& senha, Mecanismo mecanismo = Mecanismo::Senha, const std::atomic_bool* interromper = nullptr);

// Fails when an envelope address is empty or blank, or holds CR, LF, '<' or
// '>', which could end the command early or smuggle in another one.
std::optional<Falha> verificar_enderecos(const QString& remetente, const QString& destinatario);

// How a delivery went.
struct Entrega {
    // The server's reply to the end of the data when it accepted the message
    // (250): from then on the message is on its way, whatever happens to the
    // connection.
    std::optional<Resposta> aceitacao;
    // Why the delivery failed; nothing when QUIT completed too.
    std::optional<Falha> falha;
};

// The whole delivery of a built message: login, envelope, data and QUIT; the
// connection is closed on every path. Fails before MAIL FROM when
// verificar_enderecos() rejects an address, and after the server accepted the
// message when QUIT then fails.
Entrega entregar(const Conta& conta, const QString& destinatario, const Mensagem& mensagem);

// One connection and login to `conta` exactly as a delivery makes them, then
// QUIT without any mail. Setting `interromper` (from any thread) ends it at
// once with Falha::interrompida; no mail is ever at stake in it.
std::optional<Falha> verificar_entrada(const Conta& conta, const std::atomic_bool* interromper = nullptr);

} // namespace talonix::smtp
