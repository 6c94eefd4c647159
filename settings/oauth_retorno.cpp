#include "settings/oauth_retorno.h"

#include <QTcpSocket>
#include <QTimer>

#include <variant>

namespace talonix::oauth {
namespace {

// A browser's request line and headers fit in far less; anything longer is
// refused before it can take memory.
constexpr qint64 limite_pedido = 8 * 1024;
// A browser sends its request at once; a connection that stays silent is
// let go.
constexpr int espera_pedido_ms = 10000;

// What the browser shows once it is back: plain ASCII, so no character set can
// garble it.
constexpr QByteArrayView pagina_de_regresso = "Pode fechar esta janela e voltar ao Talonix.";

// The whole answer: a status line and, for the return itself, the page.
QByteArray mensagem_http(QByteArrayView estado, QByteArrayView texto = {})
{
    return "HTTP/1.1 " + estado.toByteArray()
        + "\r\nContent-Type: text/plain; charset=US-ASCII\r\nCache-Control: no-store\r\nConnection: close"
          "\r\nContent-Length: "
        + QByteArray::number(texto.size()) + "\r\n\r\n" + texto.toByteArray();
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

} // namespace

RetornoLocal::RetornoLocal(QObject* parent)
    : QObject(parent)
{
    connect(&servidor_, &QTcpServer::newConnection, this, &RetornoLocal::nova_ligacao);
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

void RetornoLocal::fechar() { servidor_.close(); }

void RetornoLocal::nova_ligacao()
{
    while (QTcpSocket* ligacao = servidor_.nextPendingConnection()) {
        // Past the limit the socket stops reading, so the request is refused
        // with what it holds.
        ligacao->setReadBufferSize(limite_pedido + 1);
        connect(ligacao, &QTcpSocket::disconnected, ligacao, &QObject::deleteLater);
        connect(ligacao, &QTcpSocket::readyRead, this, [this, ligacao] { ler(ligacao); });
        QTimer::singleShot(espera_pedido_ms, ligacao, [ligacao] {
            ligacao->abort();
            ligacao->deleteLater();
        });
    }
}

void RetornoLocal::ler(QTcpSocket* ligacao)
{
    const QByteArray recebido = ligacao->peek(limite_pedido + 1);
    const qsizetype fim = recebido.indexOf("\r\n\r\n");
    if (fim < 0 && recebido.size() <= limite_pedido) {
        return; // the rest of the headers is on its way
    }
    disconnect(ligacao, &QTcpSocket::readyRead, this, nullptr);
    ligacao->readAll();
    const Lido lido
        = fim < 0 ? Lido(QByteArrayView("431 Request Header Fields Too Large")) : ler_cabeca(recebido.first(fim + 2));
    const auto* campos = std::get_if<Formulario>(&lido);
    ligacao->write(
        campos ? mensagem_http("200 OK", pagina_de_regresso) : mensagem_http(std::get<QByteArrayView>(lido)));
    ligacao->disconnectFromHost();
    if (campos) {
        Q_EMIT regressou(*campos);
    }
}

} // namespace talonix::oauth
