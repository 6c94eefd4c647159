// The connection under the SMTP dialogue, over QSslSocket. Every network wait
// is bounded by the time-out and cut into slices, so that a login check can be
// stopped at once; a delivery runs on the batch's worker thread, never the
// window's, so blocking here is the design.
#include "mail/smtp_ligacao.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTimer>

#include <algorithm>

namespace talonix::smtp {

namespace {

// The AUTH line passes through the socket's own write buffer, which Qt keeps
// for the next write in a 32 KiB block and frees unwiped. Writes no larger
// than that block all land in it, so the message overwrites what the AUTH
// line left there; a larger write would free the block with the line inside.
constexpr qsizetype bloco_escrita = 16 * 1024;
// Every wait is cut into slices this long: a TLS close_notify or a full read
// buffer changes no socket state that a blocking wait would return on.
constexpr int fatia_ms = 50;

int fatia(const QDeadlineTimer& prazo) { return static_cast<int>(std::min<qint64>(prazo.remainingTime(), fatia_ms)); }

Falha inesperado(const QString& detalhe) { return Falha { Categoria::Inesperado, detalhe }; }

Falha interrupcao()
{
    Falha falha = inesperado(QStringLiteral("interrompido a pedido"));
    falha.interrompida = true;
    return falha;
}

// Our sentence, then the library's own words where they tell support more.
QString com_detalhe(const QString& frase, const QString& detalhe)
{
    return detalhe.isEmpty() ? frase : frase + QStringLiteral(" (") + detalhe + u')';
}

QString nomes_do_certificado(const QSslCertificate& certificado)
{
    const auto nomes = certificado.subjectAlternativeNames();
    QStringList lista = nomes.values(QSsl::DnsEntry) + nomes.values(QSsl::IpAddressEntry);
    if (lista.isEmpty()) {
        lista = certificado.subjectInfo(QSslCertificate::CommonName);
    }
    return lista.join(QStringLiteral(", "));
}

QString descrever_erro_tls(const QSslError& erro)
{
    const QString certificado = QStringLiteral("o certificado do servidor ");
    switch (erro.error()) {
    case QSslError::CertificateExpired:
        return certificado + QStringLiteral("expirou");
    case QSslError::CertificateNotYetValid:
        return certificado + QStringLiteral("ainda não é válido");
    case QSslError::HostNameMismatch:
        return com_detalhe(
            certificado + QStringLiteral("foi emitido para outro nome"), nomes_do_certificado(erro.certificate()));
    case QSslError::SelfSignedCertificate:
        return certificado + QStringLiteral("é autoassinado");
    case QSslError::SelfSignedCertificateInChain:
    case QSslError::UnableToGetIssuerCertificate:
    case QSslError::UnableToGetLocalIssuerCertificate:
    case QSslError::UnableToVerifyFirstCertificate:
        return certificado + QStringLiteral("foi emitido por uma autoridade desconhecida");
    case QSslError::CertificateRevoked:
        return certificado + QStringLiteral("foi revogado");
    case QSslError::NoPeerCertificate:
        return QStringLiteral("o servidor não apresentou certificado");
    default:
        return com_detalhe(certificado + QStringLiteral("não é válido"), erro.errorString());
    }
}

// OpenSSL's code and reason ("error:0A00010B:SSL routines::wrong version
// number") is what support can look up; Qt's English lead before it only says
// what our sentence says.
QString codigo_openssl(const QString& texto)
{
    const qsizetype inicio = texto.indexOf(QLatin1StringView("error:"));
    return inicio < 0 ? texto : texto.mid(inicio);
}

QString descrever_erro_rede(const QSslSocket& socket)
{
    const QString qt = socket.errorString();
    switch (socket.error()) {
    case QAbstractSocket::SslHandshakeFailedError:
        return com_detalhe(QStringLiteral("falha de TLS: a negociação com o servidor falhou"), codigo_openssl(qt));
    case QAbstractSocket::SslInternalError:
        return com_detalhe(QStringLiteral("falha de TLS: erro interno da biblioteca de TLS"), codigo_openssl(qt));
    case QAbstractSocket::SslInvalidUserDataError:
        return com_detalhe(QStringLiteral("falha de TLS: configuração de TLS inválida"), codigo_openssl(qt));
    case QAbstractSocket::NetworkError:
        return com_detalhe(QStringLiteral("erro de rede"), qt);
    case QAbstractSocket::SocketAccessError:
        return com_detalhe(QStringLiteral("o sistema não permitiu o acesso à rede"), qt);
    case QAbstractSocket::SocketResourceError:
        return com_detalhe(QStringLiteral("o sistema não tem recursos para mais uma ligação"), qt);
    case QAbstractSocket::UnsupportedSocketOperationError:
        return com_detalhe(QStringLiteral("operação de rede não suportada neste computador"), qt);
    case QAbstractSocket::AddressInUseError:
    case QAbstractSocket::SocketAddressNotAvailableError:
        return com_detalhe(QStringLiteral("endereço local indisponível"), qt);
    case QAbstractSocket::ProxyAuthenticationRequiredError:
    case QAbstractSocket::ProxyConnectionRefusedError:
    case QAbstractSocket::ProxyConnectionClosedError:
    case QAbstractSocket::ProxyConnectionTimeoutError:
    case QAbstractSocket::ProxyNotFoundError:
    case QAbstractSocket::ProxyProtocolError:
        return com_detalhe(QStringLiteral("falha do proxy de rede"), qt);
    case QAbstractSocket::TemporaryError:
        return com_detalhe(QStringLiteral("erro temporário de rede"), qt);
    default:
        return com_detalhe(QStringLiteral("erro de rede inesperado"), qt);
    }
}

QString descrever_erro(const QSslSocket& socket)
{
    switch (socket.error()) {
    case QAbstractSocket::HostNotFoundError:
        return QStringLiteral("servidor não encontrado");
    case QAbstractSocket::ConnectionRefusedError:
        return QStringLiteral("ligação recusada");
    case QAbstractSocket::SocketTimeoutError:
        return QStringLiteral("tempo esgotado");
    case QAbstractSocket::RemoteHostClosedError:
        return QStringLiteral("ligação fechada pelo servidor");
    default:
        break;
    }
    QStringList motivos;
    for (const QSslError& erro : socket.sslHandshakeErrors()) {
        const QString motivo = descrever_erro_tls(erro);
        // Several checks often fail for one cause (an unknown authority, say).
        if (!motivos.contains(motivo)) {
            motivos << motivo;
        }
    }
    if (!motivos.isEmpty()) {
        return QStringLiteral("falha de TLS: ") + motivos.join(QStringLiteral("; "));
    }
    return descrever_erro_rede(socket);
}

} // namespace

Ligacao::Ligacao(const std::atomic_bool* interromper)
    : interromper_(interromper)
{
}

Ligacao::~Ligacao()
{
    if (!socket_) {
        return;
    }
    // A session that ends before the message went out still has the AUTH line
    // in the write buffer's block: zeros copied over it (a QByteArray of this
    // size would be kept by reference instead) are discarded by the abort
    // unsent, as an encrypted socket only sends from the event loop.
    if (cifrada() && socket_->bytesToWrite() == 0) {
        const QByteArray zeros(bloco_escrita, '\0');
        socket_->write(zeros.constData(), zeros.size());
    }
    socket_->abort();
}

Falha Ligacao::falha_do_socket(const QString& passo) const
{
    return inesperado(passo + QStringLiteral(": ") + descrever_erro(*socket_));
}

bool Ligacao::cifrada() const { return socket_ && socket_->isEncrypted(); }

bool Ligacao::bytes_por_ler() const { return socket_->bytesAvailable() > 0; }

QString Ligacao::endereco_local() const { return socket_->localAddress().toString(); }

std::optional<Falha> Ligacao::ligar(const QString& servidor, int porta, bool tls_implicito)
{
    socket_ = std::make_unique<QSslSocket>();
    // Qt would buffer whatever the server sends, without limit, until we
    // read it.
    socket_->setReadBufferSize(maximo_leitura);
    QObject::connect(socket_.get(), &QAbstractSocket::errorOccurred, [this](QAbstractSocket::SocketError erro) {
        if (erro == QAbstractSocket::RemoteHostClosedError) {
            fechada_ = true;
        }
    });
    // The system's trust store, and the name the user typed as the name the
    // certificate must carry.
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    socket_->setSslConfiguration(tls);
    socket_->setPeerVerifyName(servidor);
    // Every write is a command or a group that the server must see at once;
    // Nagle's algorithm (RFC 896) would hold a small one back until the
    // server acknowledged the last, up to a delayed ACK's 200 ms. The option
    // only takes on a socket that exists, hence on connecting.
    QObject::connect(socket_.get(), &QAbstractSocket::connected,
        [socket = socket_.get()] { socket->setSocketOption(QAbstractSocket::LowDelayOption, 1); });
    if (interrompida()) {
        return interrupcao();
    }
    const QString onde = QStringLiteral("ligação a %1:%2").arg(servidor).arg(porta);
    if (tls_implicito) {
        socket_->connectToHostEncrypted(servidor, static_cast<quint16>(porta));
        return aguardar([this] { return socket_->isEncrypted(); }, onde);
    }
    socket_->connectToHost(servidor, static_cast<quint16>(porta));
    return aguardar([this] { return socket_->state() == QAbstractSocket::ConnectedState; }, onde);
}

std::optional<Falha> Ligacao::iniciar_tls()
{
    socket_->startClientEncryption();
    return aguardar([this] { return socket_->isEncrypted(); }, QStringLiteral("STARTTLS"));
}

// The host lookup, the TCP connection and the TLS handshake run on this
// thread's events: their blocking waits cannot be cut into slices (a
// connection whose wait times out is dropped).
std::optional<Falha> Ligacao::aguardar(const std::function<bool()>& pronto, const QString& passo)
{
    const QDeadlineTimer prazo(parametros().tempo_limite_ms);
    QEventLoop laco;
    bool erro = false;
    QObject::connect(socket_.get(), &QAbstractSocket::connected, &laco, &QEventLoop::quit);
    QObject::connect(socket_.get(), &QSslSocket::encrypted, &laco, &QEventLoop::quit);
    QObject::connect(socket_.get(), &QAbstractSocket::errorOccurred, &laco, [&] {
        erro = true;
        laco.quit();
    });
    QTimer fatia;
    QObject::connect(&fatia, &QTimer::timeout, &laco, &QEventLoop::quit);
    fatia.start(fatia_ms);
    while (!pronto()) {
        if (erro) {
            return falha_do_socket(passo);
        }
        if (interrompida()) {
            return interrupcao();
        }
        if (prazo.hasExpired()) {
            return inesperado(passo + QStringLiteral(": tempo esgotado"));
        }
        laco.exec(QEventLoop::ExcludeUserInputEvents);
    }
    return std::nullopt;
}

std::optional<Falha> Ligacao::escrever(QByteArrayView bytes)
{
    // One deadline for the whole write: a server that reads a trickle at a
    // time must not stretch it without bound.
    return escrever(bytes, QDeadlineTimer(parametros().tempo_limite_ms));
}

std::optional<Falha> Ligacao::escrever(QByteArrayView bytes, const QDeadlineTimer& prazo)
{
    // The first piece takes what does not fill a block, so the last piece
    // holds the end of `bytes` whole: the data's end and the QUIT after it
    // go in one write.
    qsizetype pedaco = bytes.size() % bloco_escrita == 0 ? bloco_escrita : bytes.size() % bloco_escrita;
    for (qsizetype inicio = 0; inicio < bytes.size(); inicio += pedaco, pedaco = bloco_escrita) {
        socket_->write(bytes.data() + inicio, pedaco);
        while (socket_->bytesToWrite() > 0) {
            if (interrompida()) {
                return interrupcao();
            }
            if (prazo.hasExpired()) {
                return inesperado(QStringLiteral("envio para o servidor: tempo esgotado"));
            }
            const bool escrito = socket_->waitForBytesWritten(fatia(prazo));
            // No reply comes near this; a server that floods us while we
            // write is no SMTP server.
            if (socket_->bytesAvailable() >= maximo_leitura) {
                return inesperado(
                    QStringLiteral("envio para o servidor: o servidor enviou mais dados do que cabem numa resposta"));
            }
            if (fechada_ && socket_->bytesToWrite() > 0) {
                return inesperado(QStringLiteral("envio para o servidor: ligação fechada pelo servidor"));
            }
            // A slice that ran out is no failure; anything else is.
            if (!escrito
                && (socket_->state() != QAbstractSocket::ConnectedState
                    || socket_->error() != QAbstractSocket::SocketTimeoutError)) {
                return falha_do_socket(QStringLiteral("envio para o servidor"));
            }
        }
    }
    return std::nullopt;
}

std::optional<Falha> Ligacao::escrever_linha(QByteArrayView linha)
{
    socket_->write(linha.data(), linha.size());
    return escrever("\r\n");
}

std::optional<Falha> Ligacao::receber(QByteArray& destino, const QDeadlineTimer& prazo)
{
    if (auto falha = aguardar_bytes(prazo)) {
        return falha;
    }
    destino += socket_->read(bloco_escrita);
    return std::nullopt;
}

std::optional<Falha> Ligacao::aguardar_bytes(const QDeadlineTimer& prazo)
{
    while (socket_->bytesAvailable() == 0) {
        if (interrompida()) {
            return interrupcao();
        }
        if (fechada_) {
            return inesperado(QStringLiteral("leitura da resposta: ligação fechada pelo servidor"));
        }
        if (prazo.hasExpired()) {
            return inesperado(QStringLiteral("tempo esgotado à espera da resposta do servidor"));
        }
        if (!socket_->waitForReadyRead(fatia(prazo)) && socket_->bytesAvailable() == 0
            && socket_->state() != QAbstractSocket::ConnectedState) {
            return falha_do_socket(QStringLiteral("leitura da resposta"));
        }
    }
    return std::nullopt;
}

} // namespace talonix::smtp
