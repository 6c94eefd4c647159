#include "settings/oauth_retorno.h"

#include <QTcpSocket>

#include <openssl/crypto.h>

#include <variant>

namespace talonix::oauth {
namespace {

// A browser's request line and headers fit in far less; anything longer is
// refused before it can take memory.
constexpr qint64 limite_pedido = 8 * 1024;
// A browser sends its request at once; a connection that stays silent is
// let go.
constexpr int espera_pedido_ms = 10000;
// Connections waiting for their request at once. A browser opens one or two
// (some open a spare one ahead); past this the oldest is closed, so that idle
// connections of another program neither hold the return back nor use up the
// process's file descriptors.
constexpr qsizetype maximo_em_espera = 16;
// When the system has no descriptor for a new connection and none of ours
// can be let go, accepting resumes after this pause instead of failing again
// at once.
constexpr int pausa_aceitar_ms = 100;

const QByteArray pagina_de_regresso = QByteArrayLiteral("Pode fechar esta janela e voltar ao Talonix.");
const QByteArray pagina_alheia
    = QStringLiteral("Esta resposta não pertence ao início de sessão em curso. Volte ao Talonix e tente de novo.")
          .toUtf8();
const QByteArray pagina_recusa = QByteArrayLiteral("Pedido recusado.");

// The whole answer: the status line, the headers and a short page.
QByteArray mensagem_http(QByteArrayView estado, const QByteArray& pagina)
{
    return "HTTP/1.1 " + estado.toByteArray()
        + "\r\nContent-Type: text/plain; charset=utf-8\r\nCache-Control: no-store\r\nConnection: close"
          "\r\nContent-Length: "
        + QByteArray::number(pagina.size()) + "\r\n\r\n" + pagina;
}

// The fields of the return, or the status line that refuses the request.
using Lido = std::variant<Formulario, QByteArrayView>;

// `cabeca`: the request line and headers, each line ending in CR LF.
Lido ler_cabeca(const QByteArray& cabeca)
{
    const QList<QByteArray> linha = cabeca.first(cabeca.indexOf("\r\n")).split(' ');
    if (linha.size() != 3 || !linha[2].startsWith("HTTP/1.")) {
        return QByteArrayView("400 Bad Request");
    }
    if (linha[0] != "GET") {
        return QByteArrayView("405 Method Not Allowed");
    }
    const QByteArray& alvo = linha[1];
    const qsizetype interrogacao = alvo.indexOf('?');
    // A browser may ask for /favicon.ico besides the return itself.
    if (alvo.first(interrogacao < 0 ? alvo.size() : interrogacao) != "/") {
        return QByteArrayView("404 Not Found");
    }
    return interrogacao < 0 ? Formulario() : ler_formulario(QByteArrayView(alvo).sliced(interrogacao + 1));
}

// RFC 6749 10.12: the state ties a return to our own request. Compared in
// constant time, like any secret.
bool mesmo_estado(const Formulario& campos, const QByteArray& estado)
{
    QByteArray recebido;
    for (const auto& [chave, valor] : campos) {
        if (chave == QStringLiteral("state")) {
            recebido = valor.toLatin1();
        }
    }
    return !estado.isEmpty() && recebido.size() == estado.size()
        && CRYPTO_memcmp(recebido.constData(), estado.constData(), static_cast<std::size_t>(estado.size())) == 0;
}

} // namespace

RetornoLocal::RetornoLocal(QByteArray estado, QObject* parent)
    : QObject(parent)
    , estado_(std::move(estado))
{
    connect(&servidor_, &QTcpServer::newConnection, this, &RetornoLocal::nova_ligacao);
    connect(&servidor_, &QTcpServer::acceptError, this, &RetornoLocal::aceitar_de_novo);
    pausa_.setSingleShot(true);
    pausa_.setInterval(pausa_aceitar_ms);
    connect(&pausa_, &QTimer::timeout, this, [this] {
        if (servidor_.isListening()) {
            servidor_.resumeAccepting();
        }
    });
}

bool RetornoLocal::escutar()
{
    // RFC 8252 8.3: the loopback interface only, never every interface.
    return servidor_.listen(QHostAddress(QHostAddress::LocalHost), 0);
}

QString RetornoLocal::endereco() const
{
    if (!servidor_.isListening()) {
        return {};
    }
    return QStringLiteral("http://127.0.0.1:%1/").arg(servidor_.serverPort());
}

void RetornoLocal::fechar()
{
    pausa_.stop();
    servidor_.close();
}

void RetornoLocal::nova_ligacao()
{
    while (QTcpSocket* ligacao = servidor_.nextPendingConnection()) {
        em_espera_.removeAll(nullptr);
        while (em_espera_.size() >= maximo_em_espera) {
            largar(em_espera_.takeFirst());
        }
        em_espera_.append(ligacao);
        // Past the limit the socket stops reading, so the request is refused
        // with what it holds.
        ligacao->setReadBufferSize(limite_pedido + 1);
        connect(ligacao, &QTcpSocket::disconnected, ligacao, &QObject::deleteLater);
        connect(ligacao, &QTcpSocket::readyRead, this, [this, ligacao] { ler(ligacao); });
        QTimer::singleShot(espera_pedido_ms, ligacao, [this, ligacao] { largar(ligacao); });
    }
}

// The system had no descriptor for a new connection, and QTcpServer stopped
// accepting: the oldest idle connection frees one, and accepting goes on; with
// none to let go it resumes after a pause, never in a loop that fails at once.
void RetornoLocal::aceitar_de_novo()
{
    em_espera_.removeAll(nullptr);
    if (em_espera_.isEmpty()) {
        servidor_.pauseAccepting();
        pausa_.start();
        return;
    }
    largar(em_espera_.takeFirst());
    servidor_.resumeAccepting();
}

void RetornoLocal::largar(QTcpSocket* ligacao)
{
    if (!ligacao) {
        return;
    }
    em_espera_.removeAll(ligacao);
    ligacao->disconnect(this);
    ligacao->abort();
    ligacao->deleteLater();
}

void RetornoLocal::ler(QTcpSocket* ligacao)
{
    const QByteArray recebido = ligacao->peek(limite_pedido + 1);
    const qsizetype fim = recebido.indexOf("\r\n\r\n");
    if (fim < 0 && recebido.size() <= limite_pedido) {
        return; // the rest of the headers is on its way
    }
    em_espera_.removeAll(ligacao);
    disconnect(ligacao, &QTcpSocket::readyRead, this, nullptr);
    ligacao->readAll();
    const Lido lido
        = fim < 0 ? Lido(QByteArrayView("431 Request Header Fields Too Large")) : ler_cabeca(recebido.first(fim + 2));
    const auto* campos = std::get_if<Formulario>(&lido);
    const bool nosso = campos && mesmo_estado(*campos, estado_);
    if (!campos) {
        ligacao->write(mensagem_http(std::get<QByteArrayView>(lido), pagina_recusa));
    } else if (nosso) {
        ligacao->write(mensagem_http("200 OK", pagina_de_regresso));
    } else {
        ligacao->write(mensagem_http("400 Bad Request", pagina_alheia));
    }
    // Into the system's buffer now: the sign-in may end, and this object go,
    // before the event loop would have sent it.
    ligacao->flush();
    ligacao->disconnectFromHost();
    if (nosso) {
        Q_EMIT regressou(*campos);
    } else if (campos) {
        Q_EMIT regresso_alheio();
    }
}

} // namespace talonix::oauth
