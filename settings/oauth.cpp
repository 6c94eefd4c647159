#include "settings/oauth.h"

#include "settings/chaves.h"

#include <QCryptographicHash>
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QTimer>

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <array>
#include <memory>

namespace talonix::oauth {
namespace {

constexpr auto base64url = QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals;

const QString inquilino_por_omissao = QStringLiteral("organizations");

std::optional<QByteArray> aleatorio_base64url(std::size_t bytes)
{
    std::array<unsigned char, 64> buffer {};
    if (bytes > buffer.size() || RAND_bytes(buffer.data(), static_cast<int>(bytes)) != 1) {
        return std::nullopt;
    }
    QByteArray texto
        = QByteArray(reinterpret_cast<const char*>(buffer.data()), static_cast<qsizetype>(bytes)).toBase64(base64url);
    OPENSSL_cleanse(buffer.data(), buffer.size());
    return texto;
}

// A tenant is a GUID, a domain name or one of the words the endpoint knows;
// anything else could change the URL's path.
bool inquilino_valido(const QString& inquilino)
{
    static const QRegularExpression forma(QStringLiteral("^[A-Za-z0-9][A-Za-z0-9.-]*$"));
    return forma.match(inquilino).hasMatch();
}

// RFC 6749 5.2: these two say the server is in trouble, not the grant.
bool erro_passageiro(const QString& erro)
{
    return erro == QStringLiteral("temporarily_unavailable") || erro == QStringLiteral("server_error");
}

QString primeira_linha(const QString& texto)
{
    return texto.section(QRegularExpression(QStringLiteral("[\r\n]")), 0, 0).trimmed();
}

QString descrever_erro_rede(const QNetworkReply& resposta)
{
    switch (resposta.error()) {
    case QNetworkReply::ConnectionRefusedError:
        return QStringLiteral("ligação recusada");
    case QNetworkReply::HostNotFoundError:
        return QStringLiteral("servidor não encontrado");
    case QNetworkReply::TimeoutError:
    case QNetworkReply::OperationCanceledError:
        return QStringLiteral("tempo esgotado");
    case QNetworkReply::SslHandshakeFailedError:
        return QStringLiteral("o certificado do servidor não foi aceite");
    case QNetworkReply::RemoteHostClosedError:
        return QStringLiteral("ligação fechada pelo servidor");
    default:
        return QStringLiteral("falha de rede (%1)").arg(static_cast<int>(resposta.error()));
    }
}

// expires_in is a number of seconds; some servers send it as text. Anything
// else, or a value beyond a day, is not taken at its word.
std::chrono::seconds validade_da_resposta(const QJsonValue& expira)
{
    constexpr double dia = 24 * 60 * 60;
    bool numero = expira.isDouble();
    const double segundos = numero ? expira.toDouble() : expira.toString().toDouble(&numero);
    if (!numero || !(segundos >= 1 && segundos <= dia)) {
        return validade_por_omissao;
    }
    return std::chrono::seconds(static_cast<qint64>(segundos));
}

} // namespace

Parametros& parametros()
{
    static Parametros valores;
    return valores;
}

QString nome_no_ficheiro(Fornecedor fornecedor)
{
    return fornecedor == Fornecedor::Microsoft ? QStringLiteral("microsoft") : QStringLiteral("google");
}

QString nome_visivel(Fornecedor fornecedor)
{
    return fornecedor == Fornecedor::Microsoft ? QStringLiteral("Microsoft 365") : QStringLiteral("Google");
}

Autenticacao autenticacao_da_conta(const Config& cfg)
{
    const QString valor_lido = valor(cfg, chaves::autenticacao).trimmed();
    if (valor_lido.isEmpty()) {
        return Autenticacao::Senha;
    }
    if (valor_lido == nome_no_ficheiro(Fornecedor::Microsoft)) {
        return Autenticacao::Microsoft;
    }
    if (valor_lido == nome_no_ficheiro(Fornecedor::Google)) {
        return Autenticacao::Google;
    }
    return Autenticacao::Desconhecida;
}

std::optional<Conta> conta_da_config(const Config& cfg)
{
    const Autenticacao autenticacao = autenticacao_da_conta(cfg);
    if (autenticacao != Autenticacao::Microsoft && autenticacao != Autenticacao::Google) {
        return std::nullopt;
    }
    return Conta { autenticacao == Autenticacao::Microsoft ? Fornecedor::Microsoft : Fornecedor::Google,
        valor(cfg, chaves::id_cliente_oauth).trimmed(), valor(cfg, chaves::inquilino_oauth).trimmed() };
}

std::variant<Pontos, QString> pontos(const Conta& conta)
{
    const Parametros& p = parametros();
    if (conta.fornecedor == Fornecedor::Google) {
        return Pontos { p.autorizacao_google, p.token_google, QStringLiteral("https://mail.google.com/") };
    }
    const QString inquilino = conta.inquilino.isEmpty() ? inquilino_por_omissao : conta.inquilino;
    if (!inquilino_valido(inquilino)) {
        return QStringLiteral("o inquilino «%1» não é válido").arg(inquilino);
    }
    const QString base = p.base_microsoft + u'/' + inquilino + QStringLiteral("/oauth2/v2.0/");
    return Pontos { QUrl(base + QStringLiteral("authorize")), QUrl(base + QStringLiteral("token")),
        QStringLiteral("https://outlook.office.com/SMTP.Send offline_access") };
}

std::optional<QByteArray> gerar_verificador() { return aleatorio_base64url(64); }

QByteArray desafio_s256(const QByteArray& verificador)
{
    return QCryptographicHash::hash(verificador, QCryptographicHash::Sha256).toBase64(base64url);
}

std::optional<QByteArray> gerar_estado() { return aleatorio_base64url(32); }

RespostaToken ler_resposta_token(int estado_http, const QByteArray& corpo)
{
    const QJsonObject json = QJsonDocument::fromJson(corpo).object();
    const QString erro = json.value(QStringLiteral("error")).toString();
    if (!erro.isEmpty()) {
        const QString descricao = primeira_linha(json.value(QStringLiteral("error_description")).toString());
        return Falha { !erro_passageiro(erro), descricao.isEmpty() ? erro : erro + QStringLiteral(": ") + descricao };
    }
    const QString acesso = json.value(QStringLiteral("access_token")).toString();
    const QString tipo = json.value(QStringLiteral("token_type")).toString();
    if (estado_http != 200 || acesso.isEmpty() || tipo.compare(QStringLiteral("Bearer"), Qt::CaseInsensitive) != 0) {
        return Falha { false,
            QStringLiteral("resposta inesperada do servidor de autorização (HTTP %1)").arg(estado_http) };
    }
    return Tokens { acesso, validade_da_resposta(json.value(QStringLiteral("expires_in"))),
        json.value(QStringLiteral("refresh_token")).toString(),
        identidade_do_id_token(json.value(QStringLiteral("id_token")).toString()) };
}

QByteArray codificar_formulario(const Formulario& formulario)
{
    QByteArray corpo;
    for (const auto& [chave, valor_item] : formulario) {
        if (!corpo.isEmpty()) {
            corpo += '&';
        }
        corpo += QUrl::toPercentEncoding(chave) + '=' + QUrl::toPercentEncoding(valor_item);
    }
    return corpo;
}

Formulario ler_formulario(QByteArrayView codificado)
{
    const auto decodificar = [](QByteArrayView parte) {
        QByteArray bytes = parte.toByteArray();
        bytes.replace('+', ' ');
        return QString::fromUtf8(QByteArray::fromPercentEncoding(bytes));
    };
    Formulario campos;
    for (const QByteArray& campo : codificado.toByteArray().split('&')) {
        if (campo.isEmpty()) {
            continue;
        }
        const qsizetype igual = campo.indexOf('=');
        if (igual < 0) {
            campos.append({ decodificar(campo), QString() });
        } else {
            campos.append({ decodificar(campo.first(igual)), decodificar(campo.sliced(igual + 1)) });
        }
    }
    return campos;
}

QUrl endereco_de_autorizacao(const Conta& conta, const Pontos& destinos, const QString& regresso,
    const QByteArray& estado, const QByteArray& verificador, const QString& login)
{
    Formulario campos { { QStringLiteral("response_type"), QStringLiteral("code") },
        { QStringLiteral("client_id"), conta.id_cliente }, { QStringLiteral("redirect_uri"), regresso },
        { QStringLiteral("scope"), destinos.escopo }, { QStringLiteral("state"), QString::fromLatin1(estado) },
        // RFC 7636 4.3: the challenge, never the verifier, goes through the browser.
        { QStringLiteral("code_challenge"), QString::fromLatin1(desafio_s256(verificador)) },
        { QStringLiteral("code_challenge_method"), QStringLiteral("S256") } };
    if (!login.isEmpty()) {
        campos.append({ QStringLiteral("login_hint"), login });
    }
    if (conta.fornecedor == Fornecedor::Google) {
        // Without these Google gives no refresh token, or only on the first consent.
        campos.append({ QStringLiteral("access_type"), QStringLiteral("offline") });
        campos.append({ QStringLiteral("prompt"), QStringLiteral("consent") });
    } else {
        campos.append({ QStringLiteral("prompt"), QStringLiteral("select_account") });
    }
    QUrl endereco = destinos.autorizacao;
    endereco.setQuery(QString::fromLatin1(codificar_formulario(campos)), QUrl::StrictMode);
    return endereco;
}

QNetworkReply* enviar_formulario(QNetworkAccessManager& rede, const QUrl& ponto, const Formulario& formulario)
{
    QNetworkRequest pedido(ponto);
    pedido.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/x-www-form-urlencoded"));
    pedido.setRawHeader("Accept", "application/json");
    pedido.setTransferTimeout(parametros().tempo_limite_ms);
    QByteArray corpo = codificar_formulario(formulario);
    QNetworkReply* resposta = rede.post(pedido, corpo);
    OPENSSL_cleanse(corpo.data(), static_cast<std::size_t>(corpo.size()));
    return resposta;
}

RespostaToken pedir_token(const QUrl& ponto, const Formulario& formulario)
{
    QNetworkAccessManager rede;
    std::unique_ptr<QNetworkReply> resposta(enviar_formulario(rede, ponto, formulario));

    QEventLoop espera;
    QObject::connect(resposta.get(), &QNetworkReply::finished, &espera, &QEventLoop::quit);
    espera.exec(QEventLoop::ExcludeUserInputEvents);
    if (!resposta->isFinished()) { // the application is quitting
        resposta->abort();
        return Falha { false, QStringLiteral("pedido interrompido") };
    }
    return ler_resposta_de_rede(*resposta);
}

RespostaToken ler_resposta_de_rede(QNetworkReply& resposta)
{
    // A server that answered with an HTTP error still says why in its body.
    const QVariant estado = resposta.attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!estado.isValid()) {
        return Falha { false, descrever_erro_rede(resposta) };
    }
    return ler_resposta_token(estado.toInt(), resposta.readAll());
}

QString identidade_do_id_token(const QString& id_token)
{
    const QStringList partes = id_token.split(u'.');
    if (partes.size() != 3) {
        return {};
    }
    const auto decodificado = QByteArray::fromBase64Encoding(partes[1].toLatin1(), base64url);
    const QJsonObject reivindicacoes = QJsonDocument::fromJson(decodificado.decoded).object();
    for (const char* nome : { "preferred_username", "email", "upn" }) {
        const QString valor_lido = reivindicacoes.value(QLatin1String(nome)).toString().trimmed();
        if (!valor_lido.isEmpty()) {
            return valor_lido;
        }
    }
    return {};
}

} // namespace talonix::oauth
