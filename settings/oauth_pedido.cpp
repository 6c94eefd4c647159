#include "settings/oauth_pedido.h"

#include "mail/sigilo.h"
#include "settings/oauth_http.h"

#include <QEventLoop>
#include <QSslSocket>

#include <openssl/crypto.h>

#include <array>
#include <optional>

namespace talonix::oauth {
namespace {

// The request goes through the socket's write buffer, which Qt keeps for the
// next write in a block of 32 KiB and frees unwiped. A request no larger than
// this lands in that block, and zeros of this size cover it before the
// connection is dropped. Token requests are far smaller.
constexpr qsizetype bloco_escrita = 16 * 1024;
// The answer is decrypted into the socket's read buffer, a block of this size
// that Qt keeps and frees unwiped; zeros pushed back into it fill it whole.
constexpr int bloco_leitura = 16 * 1024;
// A token answer takes a few KiB; a longer one is refused before it can take
// memory, and its buffer never grows.
constexpr qsizetype limite_resposta = 64 * 1024;

QString descrever_erro(const QSslSocket& socket)
{
    switch (socket.error()) {
    case QAbstractSocket::ConnectionRefusedError:
        return QStringLiteral("ligação recusada");
    case QAbstractSocket::HostNotFoundError:
        return QStringLiteral("servidor não encontrado");
    case QAbstractSocket::SocketTimeoutError:
        return QStringLiteral("tempo esgotado");
    case QAbstractSocket::SslHandshakeFailedError:
        return QStringLiteral("o certificado do servidor não foi aceite");
    case QAbstractSocket::RemoteHostClosedError:
        return QStringLiteral("ligação fechada pelo servidor");
    default:
        return QStringLiteral("falha de rede (%1)").arg(static_cast<int>(socket.error()));
    }
}

// Reads away what the socket holds, through a buffer wiped afterwards.
void descartar(QSslSocket& socket)
{
    std::array<char, 1024> lixo {};
    qint64 lido = 0;
    do {
        lido = socket.bytesAvailable() > 0 ? socket.read(lixo.data(), lixo.size()) : 0;
    } while (lido > 0);
    OPENSSL_cleanse(lixo.data(), lixo.size());
}

} // namespace

PedidoToken::PedidoToken(QObject* parent)
    : QObject(parent)
{
    prazo_.setSingleShot(true);
    connect(&prazo_, &QTimer::timeout, this, [this] { concluir(Falha { false, QStringLiteral("tempo esgotado") }); });
}

PedidoToken::~PedidoToken()
{
    fechar_ligacao();
    apagar_segredo(pedido_);
    apagar_segredo(recebido_);
}

void PedidoToken::enviar(const QUrl& ponto, const Formulario& formulario)
{
    const QString servidor = ponto.host(QUrl::FullyEncoded);
    if (ponto.scheme() != QStringLiteral("https") || servidor.isEmpty()) {
        concluir(Falha { false, QStringLiteral("o endereço do servidor de autorização não é HTTPS") });
        return;
    }
    QByteArray corpo = codificar_formulario(formulario);
    const QByteArray alvo = ponto.path(QUrl::FullyEncoded).toLatin1()
        + (ponto.hasQuery() ? '?' + ponto.query(QUrl::FullyEncoded).toLatin1() : QByteArray());
    const QByteArray anfitriao = ponto.authority(QUrl::FullyEncoded | QUrl::RemoveUserInfo).toLatin1();
    const QByteArray tamanho = QByteArray::number(corpo.size());
    pedido_ = juntar_segredo(
        { "POST ", alvo.isEmpty() ? QByteArrayView("/") : QByteArrayView(alvo), " HTTP/1.1\r\nHost: ", anfitriao,
            "\r\nContent-Type: application/x-www-form-urlencoded\r\nAccept: application/json\r\nConnection: close"
            "\r\nContent-Length: ",
            tamanho, "\r\n\r\n", corpo });
    apagar_segredo(corpo);
    if (pedido_.size() > bloco_escrita) {
        concluir(Falha { false, QStringLiteral("pedido demasiado grande para o servidor de autorização") });
        return;
    }
    recebido_.reserve(limite_resposta);

    socket_ = new QSslSocket(this);
    connect(socket_, &QSslSocket::encrypted, this, &PedidoToken::escrever);
    connect(socket_, &QSslSocket::readyRead, this, &PedidoToken::ler);
    connect(socket_, &QSslSocket::errorOccurred, this, &PedidoToken::falha_de_rede);
    connect(socket_, &QSslSocket::disconnected, this, &PedidoToken::falha_de_rede);
    prazo_.start(parametros().tempo_limite_ms);
    socket_->connectToHostEncrypted(servidor, static_cast<quint16>(ponto.port(443)));
}

void PedidoToken::escrever()
{
    socket_->write(pedido_.constData(), pedido_.size());
    apagar_segredo(pedido_);
}

void PedidoToken::ler()
{
    if (receber()) {
        avaliar(false);
    }
}

bool PedidoToken::receber()
{
    const qint64 disponivel = socket_->bytesAvailable();
    if (recebido_.size() + disponivel > limite_resposta) {
        concluir(Falha { false, QStringLiteral("resposta demasiado longa do servidor de autorização") });
        return false;
    }
    const qsizetype antes = recebido_.size();
    recebido_.resize(antes + static_cast<qsizetype>(disponivel));
    recebido_.resize(antes + static_cast<qsizetype>(socket_->read(recebido_.data() + antes, disponivel)));
    return true;
}

void PedidoToken::avaliar(bool fechada)
{
    RespostaHttp resposta = ler_resposta_http(recebido_, fechada);
    if (resposta.estado == RespostaHttp::Estado::Invalida) {
        concluir(Falha { false, QStringLiteral("resposta inválida do servidor de autorização") });
    } else if (resposta.estado == RespostaHttp::Estado::Completa) {
        // Dropped at once, while the socket's buffers can still be overwritten:
        // once Qt sees the server close, it frees them as they are.
        fechar_ligacao();
        RespostaToken lida = ler_resposta_token(resposta.codigo, resposta.corpo);
        apagar_segredo(resposta.corpo);
        concluir(std::move(lida));
    }
}

void PedidoToken::falha_de_rede()
{
    if (!socket_ || terminado_) {
        return;
    }
    // An answer without a length ends where the server closes the connection.
    const bool fechada = socket_->error() == QAbstractSocket::RemoteHostClosedError
        || socket_->state() == QAbstractSocket::UnconnectedState;
    if (fechada && (!recebido_.isEmpty() || socket_->bytesAvailable() > 0)) {
        if (receber()) {
            avaliar(true);
        }
        return;
    }
    concluir(Falha { false, descrever_erro(*socket_) });
}

void PedidoToken::concluir(RespostaToken resposta)
{
    if (terminado_) {
        return;
    }
    terminado_ = true;
    prazo_.stop();
    fechar_ligacao();
    apagar_segredo(pedido_);
    apagar_segredo(recebido_);
    Q_EMIT terminado(resposta);
    apagar_tokens(resposta);
}

void PedidoToken::fechar_ligacao()
{
    if (!socket_) {
        return;
    }
    QSslSocket* socket = std::exchange(socket_, nullptr);
    socket->disconnect(this);
    if (socket->isReadable()) {
        // The answer, decrypted in the read buffer's block: zeros pushed back
        // in front of it fill that block from its end, and are read away.
        descartar(*socket);
        for (int i = 0; i < bloco_leitura; ++i) {
            socket->ungetChar('\0');
        }
        descartar(*socket);
    }
    // The request in the write buffer's block: zeros copied over it are
    // discarded by the abort unsent, as an encrypted socket only sends from
    // the event loop (a QByteArray of this size would be kept by reference
    // instead).
    if (socket->isEncrypted() && socket->bytesToWrite() == 0) {
        const QByteArray zeros(bloco_escrita, '\0');
        socket->write(zeros.constData(), zeros.size());
    }
    socket->abort();
    // Deleted later: this may run inside one of the socket's own signals.
    socket->deleteLater();
}

RespostaToken pedir_token(const QUrl& ponto, const Formulario& formulario)
{
    PedidoToken pedido;
    std::optional<RespostaToken> resposta;
    QEventLoop espera;
    QObject::connect(&pedido, &PedidoToken::terminado, &espera, [&](const RespostaToken& lida) {
        resposta = lida;
        espera.quit();
    });
    pedido.enviar(ponto, formulario);
    if (!resposta) {
        espera.exec(QEventLoop::ExcludeUserInputEvents);
    }
    if (!resposta) { // the application is quitting
        return Falha { false, QStringLiteral("pedido interrompido") };
    }
    return std::move(*resposta);
}

} // namespace talonix::oauth
