#pragma once

#include "mail/smtp.h"
#include "support/apoio.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryFile>

#include <functional>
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

// Makes this process (and only it) trust the authority in the PEM file `ca`,
// through Qt's default TLS configuration: Qt ignores SSL_CERT_FILE.
void confiar_na_autoridade(const QString& ca);

// A Python server: the script at `caminho` run with Debian's python3, killed
// on destruction; it also stops by itself when our end of its stdin closes.
class ProcessoServidor {
public:
    ProcessoServidor(const QString& caminho, const QStringList& argumentos);
    ~ProcessoServidor();
    ProcessoServidor(const ProcessoServidor&) = delete;
    ProcessoServidor& operator=(const ProcessoServidor&) = delete;

    // The JSON line the server printed when it was ready; empty if it failed.
    const QJsonObject& anuncio() const { return anuncio_; }
    // The next JSON line it prints, waited for; empty when none came.
    QJsonObject proxima_linha();
    QByteArray erros();

private:
    // The server's error output goes to a file: a pipe nobody drains between
    // event-loop passes would fill up and stall a long-running server.
    QTemporaryFile erros_;
    std::unique_ptr<QProcess> processo_;
    QJsonObject anuncio_;
};

// servidor_aiosmtpd.py, a real SMTP server, in `modo` ("tls" or "starttls",
// with the options described there) on a free port of 127.0.0.1, showing the
// authority's certificate for 127.0.0.1 and taking the logins in `contas`
// ("login:password" or "xoauth2:login:token"). It keeps the messages it
// accepts in a mailbox folder of its own, removed on destruction.
class ServidorAiosmtpd {
public:
    ServidorAiosmtpd(const AutoridadeTeste& ca, const QString& modo, const QStringList& contas);
    ~ServidorAiosmtpd();
    ServidorAiosmtpd(const ServidorAiosmtpd&) = delete;
    ServidorAiosmtpd& operator=(const ServidorAiosmtpd&) = delete;

    // It listens; otherwise erros() says why not.
    bool pronto() const { return porta_ > 0; }
    int porta() const { return porta_; }
    QByteArray erros() { return processo_->erros(); }

    // The messages in the mailbox, in arrival order (the server numbers them
    // for its whole life): the path of each without its ".eml" (the message)
    // or ".json" (its envelope).
    QStringList recebidas() const;
    QByteArray mensagem(int n) const;
    QJsonObject envelope(int n) const;
    // Forgets the messages received so far.
    void esvaziar() const;

private:
    QString caixa_;
    std::unique_ptr<ProcessoServidor> processo_;
    int porta_ = 0;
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

// Runs `acao` on `contexto`'s thread once `servidor` has received a line that
// begins with `inicio` (looked for every 10 ms): "MAIL" means that a message's
// delivery is under way, its PDF read.
void quando_receber(
    const ServidorRoteiro& servidor, const QString& inicio, QObject* contexto, std::function<void()> acao);

// No AUTH line went out before TLS, nor the LOGIN answers after one.
void sem_credenciais_em_claro(const QList<Registo>& registos);

// The time-out the SMTP tests run with, so that a silent server ends a test in
// seconds; the product's own 30 s is asserted, not waited for.
inline constexpr int tempo_limite_testes_ms = 3000;

// Puts the standard ports back after a test that moved one, with the
// time-out `tempo_limite_ms`.
void repor_parametros_smtp(int tempo_limite_ms = tempo_limite_testes_ms);

// The base of a Qt Test class whose tests talk TLS to local servers: once per
// program a certificate authority that only this process trusts (ca_), the
// SMTP parameters put back after each test with the time-out
// `tempo_limite_ms`, and with Pasta::PorTeste a fresh working directory for
// each test (dir_). A subclass that has a slot of its own by one of these
// names calls this class's first.
class TesteSmtp : public QObject {
    Q_OBJECT

public:
    enum class Pasta { DoPrograma, PorTeste };
    explicit TesteSmtp(int tempo_limite_ms = tempo_limite_testes_ms, Pasta pasta = Pasta::DoPrograma);

protected Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

protected:
    std::unique_ptr<AutoridadeTeste> ca_;
    std::unique_ptr<DiretorioTemporario> dir_;

private:
    const int tempo_limite_ms_;
    const Pasta pasta_;
};

} // namespace talonix::teste
