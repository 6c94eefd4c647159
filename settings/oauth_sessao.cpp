#include "settings/oauth_sessao.h"

#include "mail/sigilo.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QOAuth2AuthorizationCodeFlow>
#include <QOAuthHttpServerReplyHandler>

namespace talonix::oauth {

// The loopback server of the browser's return. Qt 6.4's own handler drops a
// token endpoint's error answer without a word, which would leave the sign-in
// waiting; this one reads every answer itself.
class RetornoLocal final : public QOAuthHttpServerReplyHandler {
public:
    using QOAuthHttpServerReplyHandler::QOAuthHttpServerReplyHandler;

    std::function<void(const RespostaToken&)> ao_responder;

    void networkReplyFinished(QNetworkReply* resposta) override
    {
        if (ao_responder) {
            ao_responder(ler_resposta_de_rede(*resposta));
        }
    }
};

namespace {

using ParametrosPedido = QMultiMap<QString, QVariant>;

// What the browser shows once it is back: plain ASCII, so no character set can
// garble it.
constexpr auto pagina_de_regresso = "Pode fechar esta janela e voltar ao Talonix.";

// The query of the browser's return is form-encoded (RFC 6749 appendix B):
// "+" is a space, which Qt's query parser leaves as it is.
QString valor_de_formulario(const QVariant& valor)
{
    return QUrl::fromPercentEncoding(valor.toString().replace(u'+', u' ').toUtf8()).trimmed();
}

QString texto_do_erro(const QVariantMap& dados)
{
    const QString erro = valor_de_formulario(dados.value(QStringLiteral("error")));
    const QString descricao = valor_de_formulario(dados.value(QStringLiteral("error_description")));
    return descricao.isEmpty() ? erro : erro + QStringLiteral(": ") + descricao;
}

// Qt 6.4 hands the code on as it came in the query (percent escapes may
// remain) and escapes it once more; the token endpoint must see the code
// itself, escaped once.
QVariant codigo_escapado_uma_vez(const QVariant& codigo_do_qt)
{
    const QByteArray duas_vezes = codigo_do_qt.toString().toUtf8();
    const QString codigo = QUrl::fromPercentEncoding(QUrl::fromPercentEncoding(duas_vezes).toUtf8());
    return QString::fromLatin1(QUrl::toPercentEncoding(codigo));
}

void parametros_autorizacao(
    ParametrosPedido* p, const Conta& conta, const QString& login, const QByteArray& verificador)
{
    // RFC 7636 4.3: the challenge, never the verifier, goes through the browser.
    p->replace(QStringLiteral("code_challenge"), QString::fromLatin1(desafio_s256(verificador)));
    p->replace(QStringLiteral("code_challenge_method"), QStringLiteral("S256"));
    if (!login.isEmpty()) {
        p->replace(QStringLiteral("login_hint"), login);
    }
    if (conta.fornecedor == Fornecedor::Google) {
        // Without these Google gives no refresh token, or only on the first consent.
        p->replace(QStringLiteral("access_type"), QStringLiteral("offline"));
        p->replace(QStringLiteral("prompt"), QStringLiteral("consent"));
    } else {
        p->replace(QStringLiteral("prompt"), QStringLiteral("select_account"));
    }
}

void parametros_token(ParametrosPedido* p, const QByteArray& verificador, const QString& segredo_cliente)
{
    p->replace(QStringLiteral("code"), codigo_escapado_uma_vez(p->value(QStringLiteral("code"))));
    p->replace(QStringLiteral("code_verifier"), QString::fromLatin1(verificador));
    // Only the token request carries a secret, never the browser's URL.
    if (segredo_cliente.isEmpty()) {
        p->remove(QStringLiteral("client_secret"));
    } else {
        p->replace(QStringLiteral("client_secret"), segredo_cliente);
    }
}

} // namespace

InicioSessao::InicioSessao(Conta conta, QString login, std::function<bool(const QUrl&)> navegador, QObject* parent)
    : QObject(parent)
    , conta_(std::move(conta))
    , login_(std::move(login))
    , navegador_(parametros().navegador ? parametros().navegador : std::move(navegador))
{
    prazo_.setSingleShot(true);
    connect(&prazo_, &QTimer::timeout, this,
        [this] { falhar(QStringLiteral("o navegador não regressou a tempo; tente de novo")); });
}

InicioSessao::~InicioSessao() { encerrar(); }

void InicioSessao::usar_segredo_cliente(QString segredo)
{
    apagar_segredo(segredo_cliente_);
    // Microsoft refuses any secret from a public client.
    if (conta_.fornecedor == Fornecedor::Google) {
        // Qt 6.4 leaves a "+" in the form as it is, which the server reads as
        // a space; escaped here, Qt passes it on untouched.
        const Sigilo<QByteArray> utf8(segredo.toUtf8());
        const Sigilo<QByteArray> escapado(utf8->toPercentEncoding());
        segredo_cliente_ = QString::fromLatin1(*escapado);
    }
    apagar_segredo(segredo);
}

void InicioSessao::iniciar()
{
    if (const auto erro = preparar()) {
        falhar(*erro);
        return;
    }
    prazo_.start(parametros().espera_navegador_ms);
    fluxo_->grant();
}

std::optional<QString> InicioSessao::preparar()
{
    if (conta_.id_cliente.isEmpty()) {
        return QStringLiteral("indique o ID da aplicação (cliente)");
    }
    const auto destinos = pontos(conta_);
    if (const auto* erro = std::get_if<QString>(&destinos)) {
        return *erro;
    }
    const auto verificador = gerar_verificador();
    const auto estado = gerar_estado();
    if (!verificador || !estado) {
        return QStringLiteral("o gerador de números aleatórios falhou");
    }
    verificador_ = *verificador;
    estado_ = *estado;

    // RFC 8252 8.3: the loopback interface only, never every interface.
    retorno_ = new RetornoLocal(QHostAddress(QHostAddress::LocalHost), 0, this);
    if (!retorno_->isListening()) {
        return QStringLiteral("não foi possível abrir uma porta local para o regresso do navegador");
    }
    retorno_->setCallbackText(QString::fromLatin1(pagina_de_regresso));
    retorno_->ao_responder = [this](const RespostaToken& resposta) { resposta_token(resposta); };

    rede_ = new QNetworkAccessManager(this);
    rede_->setTransferTimeout(parametros().tempo_limite_ms);
    const Pontos& p = std::get<Pontos>(destinos);
    fluxo_ = new QOAuth2AuthorizationCodeFlow(conta_.id_cliente, p.autorizacao, p.token, rede_, this);
    fluxo_->setScope(p.escopo);
    fluxo_->setState(QString::fromLatin1(estado_));
    fluxo_->setReplyHandler(retorno_);
    fluxo_->setModifyParametersFunction([this](QAbstractOAuth::Stage etapa, ParametrosPedido* pedido) {
        if (etapa == QAbstractOAuth::Stage::RequestingAuthorization) {
            parametros_autorizacao(pedido, conta_, login_, verificador_);
        } else if (etapa == QAbstractOAuth::Stage::RequestingAccessToken) {
            parametros_token(pedido, verificador_, segredo_cliente_);
        }
    });
    // Before the flow's own connection (made in grant()), so ours sees the
    // browser's return first.
    connect(retorno_, &QAbstractOAuthReplyHandler::callbackReceived, this, &InicioSessao::regresso);
    connect(fluxo_, &QAbstractOAuth::authorizeWithBrowser, this, &InicioSessao::abrir_navegador);
    return std::nullopt;
}

void InicioSessao::abrir_navegador(const QUrl& endereco)
{
    if (!navegador_ || !navegador_(endereco)) {
        falhar(QStringLiteral("não foi possível abrir o navegador"));
    }
}

void InicioSessao::regresso(const QVariantMap& dados)
{
    // Only the first return counts: a reload of the page is no new answer.
    if (terminada_ || std::exchange(regressou_, true)) {
        return;
    }
    if (dados.contains(QStringLiteral("error"))) {
        falhar(QStringLiteral("o fornecedor recusou o pedido (%1)").arg(texto_do_erro(dados)));
    } else if (dados.value(QStringLiteral("state")).toString().toLatin1() != estado_) {
        // RFC 6749 10.12: a return that is not the answer to our own request.
        falhar(QStringLiteral("a resposta do navegador não corresponde a este pedido"));
    } else if (dados.value(QStringLiteral("code")).toString().isEmpty()) {
        falhar(QStringLiteral("o navegador regressou sem código de autorização"));
    }
}

void InicioSessao::resposta_token(const RespostaToken& resposta)
{
    if (terminada_) {
        return;
    }
    if (const auto* falha = std::get_if<Falha>(&resposta)) {
        falhar(falha->recusada ? QStringLiteral("o servidor de autorização recusou o pedido (%1)").arg(falha->detalhe)
                               : falha->detalhe);
        return;
    }
    const Tokens& tokens = std::get<Tokens>(resposta);
    if (tokens.renovacao.isEmpty()) {
        falhar(QStringLiteral("o fornecedor não devolveu um token de renovação"));
        return;
    }
    encerrar();
    Q_EMIT concluida(tokens);
}

void InicioSessao::falhar(const QString& motivo)
{
    if (terminada_) {
        return;
    }
    encerrar();
    Q_EMIT falhou(motivo);
}

void InicioSessao::encerrar()
{
    terminada_ = true;
    prazo_.stop();
    if (retorno_) {
        retorno_->ao_responder = nullptr;
        retorno_->close();
    }
    verificador_.fill('\0');
    apagar_segredo(segredo_cliente_);
}

} // namespace talonix::oauth
