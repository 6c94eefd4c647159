#pragma once

#include "mail/smtp.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryFile>

#include <memory>
#include <optional>
#include <utility>

namespace talonix::teste {

// A throw-away certificate authority made with the openssl command, and server
// certificates it signed. confiar() makes this process (and only it) trust the
// authority through Qt's default TLS configuration.
class AutoridadeTeste {
public:
    // Creates the authority and two server certificates under `pasta`: one for
    // 127.0.0.1 and localhost, one for another host name only.
    explicit AutoridadeTeste(const QString& pasta);
    bool valida() const { return valida_; }
    void confiar() const;

    QString ca() const { return pasta_ + QStringLiteral("/ca.pem"); }
    QString certificado() const { return pasta_ + QStringLiteral("/servidor.pem"); }
    QString chave() const { return pasta_ + QStringLiteral("/servidor.key"); }
    QString certificado_alheio() const { return pasta_ + QStringLiteral("/alheio.pem"); }
    QString chave_alheia() const { return pasta_ + QStringLiteral("/alheio.key"); }

    // A certificate for 127.0.0.1 that fails verification as `defeito` says
    // (see emitir_certificado.py), and its key; empty when it could not be made.
    std::pair<QString, QString> com_defeito(const QString& defeito) const;

private:
    bool openssl(const QStringList& argumentos);
    bool emitir(const QString& nome, const QString& nomes_alternativos);

    QString pasta_;
    bool valida_ = false;
};

// A Python server process under tests/mail; killed on destruction, and it also
// stops by itself when our end of its stdin closes.
class ProcessoServidor {
public:
    ProcessoServidor(const QString& script, const QStringList& argumentos);
    ~ProcessoServidor();
    ProcessoServidor(const ProcessoServidor&) = delete;
    ProcessoServidor& operator=(const ProcessoServidor&) = delete;

    // The JSON line the server printed when it was ready; empty if it failed.
    const QJsonObject& anuncio() const { return anuncio_; }
    QByteArray erros();

private:
    // The server's error output goes to a file: a pipe nobody drains between
    // event-loop passes would fill up and stall a long-running server.
    QTemporaryFile erros_;
    std::unique_ptr<QProcess> processo_;
    QJsonObject anuncio_;
};

// One line (or one message body) that the scripted server received, or the
// TLS hello of a client that tried TLS on a plain port.
struct Registo {
    int porta = 0;
    int ligacao = 0;
    bool tls = false;
    QString linha;
    // The message data, when the record is one: its lines without the
    // closing ".", dot-stuffing as it came.
    std::optional<QByteArray> dados;
    // Which read of the connection brought the line (or the data's closing
    // "."): lines that share one came in one write.
    int leitura = 0;
    bool hello_tls = false;
    // Bytes of junk the server managed to send, for a flooding scenario.
    qint64 inundacao = -1;
};

QList<Registo> ler_registo(const QString& caminho);

// The most a socket buffer can grow to: the third figure of
// /proc/sys/net/ipv4/tcp_wmem or tcp_rmem.
qint64 maximo_tcp(const QString& nome);

// servidor_roteiro.py with the scenario's `portas` (their options are
// described there), recording into a file of its own in the working
// directory; stopped on destruction. TLS shows the authority's certificate for
// 127.0.0.1 unless a port names another.
class ServidorRoteiro {
public:
    ServidorRoteiro(const AutoridadeTeste& ca, const QJsonArray& portas);

    // Every port listens; otherwise erros() says why not.
    bool pronto() const { return pronto_; }
    int porta(int i = 0) const { return portas_.value(i); }
    const QList<int>& portas() const { return portas_; }
    QList<Registo> recebido() const { return ler_registo(registo_); }
    QByteArray erros() { return processo_->erros(); }

private:
    QString registo_;
    std::unique_ptr<ProcessoServidor> processo_;
    QList<int> portas_;
    bool pronto_ = false;
};

// One port in the mode the test chooses, made the standard port of that mode:
// implicit TLS (465) or STARTTLS (587). `extra` holds further options of the
// port.
std::unique_ptr<ServidorRoteiro> roteiro_no_modo(
    const AutoridadeTeste& ca, bool tls, const QJsonObject& respostas = {}, const QJsonObject& extra = {});

// The account the SMTP tests log in with: "rh", password "segredo", on
// 127.0.0.1:`porta`.
smtp::Conta conta_local(const QString& porta, const QString& remetente = QStringLiteral("rh@empresa.pt"));

// A short message with a line that starts with a dot.
Mensagem mensagem_de_teste();

// Delivers `mensagem` through conta_local(porta) to `para`: the outcome text,
// or nothing when the message went out.
std::optional<QString> entregar_local(const QString& porta, const Mensagem& mensagem = mensagem_de_teste(),
    const QString& para = QStringLiteral("ana@exemplo.pt"), const QString& remetente = QStringLiteral("rh@empresa.pt"));
std::optional<QString> entregar_local(
    int porta, const Mensagem& mensagem = mensagem_de_teste(), const QString& para = QStringLiteral("ana@exemplo.pt"));

// Whether a line that the server received begins with `inicio`.
bool linha_comeca(const QList<Registo>& registos, const QString& inicio);

// No AUTH line went out before TLS, nor the LOGIN answers after one.
void sem_credenciais_em_claro(const QList<Registo>& registos);

// The time-out the SMTP tests run with, so that a silent server ends a test in
// seconds; the product's own 30 s is asserted, not waited for.
inline constexpr int tempo_limite_testes_ms = 3000;

// Puts the standard ports back after a test that moved one, keeping the
// shortened time-out.
void repor_parametros_smtp();

} // namespace talonix::teste
