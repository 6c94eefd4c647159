/*
 * Runs a sign-in as a chain of callbacks on one object: iniciar() sets up through preparar() and
 * calls the browser, a signal of RetornoLocal leads to regresso(), trocar_codigo() sends the form,
 * and the answer of PedidoToken arrives in resposta_token(). Success and failure both pass through
 * encerrar(), which sets terminada_, stops the deadline and lets the helpers go before the outcome
 * is emitted. That flag keeps a late return, answer or failure from reporting a second outcome. A
 * client secret has to be in place before the exchange, which reads it once and then wipes it.
 */
#include "settings/oauth_sessao.h"

#include "mail/sigilo.h"
#include "settings/oauth_pedido.h"
#include "settings/oauth_retorno.h"

#include <algorithm>

namespace talonix::oauth {
namespace {

// The last value of `chave` in `campos`; empty when absent.
QString campo(const Formulario& campos, const QString& chave)
{
    // Searched from the back, so with code=a followed by code=b the result is b.
    for (auto i = campos.crbegin(); i != campos.crend(); ++i) {
        if (i->first == chave) {
            return i->second;
        }
    }
    return {};
}

// Tells an absent field from an empty one, which campo() cannot: an "error" field without text
// still counts as a refusal in regresso().
bool tem_campo(const Formulario& campos, const QString& chave)
{
    return std::any_of(campos.cbegin(), campos.cend(), [&](const auto& c) { return c.first == chave; });
}

QString texto_do_erro(const Formulario& campos)
{
    const QString erro = uma_linha(campo(campos, QStringLiteral("error")));
    const QString descricao = uma_linha(campo(campos, QStringLiteral("error_description")));
    return descricao.isEmpty() ? erro : erro + QStringLiteral(": ") + descricao;
}

} // namespace

InicioSessao::InicioSessao(Conta conta, QString login, std::function<bool(const QUrl&)> navegador, QObject* parent)
    : QObject(parent)
    , conta_(std::move(conta))
    , login_(std::move(login))
    , navegador_(parametros().navegador ? parametros().navegador : std::move(navegador))
{
    prazo_.setSingleShot(true);
    // A return with another state does not end the wait; it only sets regresso_alheio_, which then
    // chooses the reason given here.
    connect(&prazo_, &QTimer::timeout, this, [this] {
        falhar(regresso_alheio_ ? QStringLiteral("a resposta do navegador não corresponde a este pedido; tente de novo")
                                : QStringLiteral("o navegador não regressou a tempo; tente de novo"));
    });
}

// Cancelling is silent: encerrar() emits neither outcome.
InicioSessao::~InicioSessao() { encerrar(); }

void InicioSessao::usar_segredo_cliente(QString segredo)
{
    // An earlier secret is wiped before it is replaced, so after several calls the last one
    // counts.
    apagar_segredo(segredo_cliente_);
    // Microsoft refuses any secret from a public client.
    if (conta_.fornecedor == Fornecedor::Google) {
        segredo_cliente_ = std::move(segredo);
    }
    apagar_segredo(segredo);
}

void InicioSessao::iniciar()
{
    if (const auto erro = preparar()) {
        falhar(*erro);
        return;
    }
    // Started only once preparar() has succeeded, and before the browser is called, so the time
    // taken to open it is part of the wait.
    prazo_.start(parametros().espera_navegador_ms);
    const QUrl endereco
        = endereco_de_autorizacao(conta_, destinos_, retorno_->endereco(), estado_, verificador_, login_);
    if (!navegador_ || !navegador_(endereco)) {
        falhar(QStringLiteral("não foi possível abrir o navegador"));
    }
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
    destinos_ = std::get<Pontos>(destinos);

    // The listener takes the state at construction, so estado_ must be set by now. It has to be
    // listening before iniciar() builds the authorization URL, because endereco() is empty until
    // then.
    retorno_ = new RetornoLocal(estado_, this);
    if (!retorno_->escutar()) {
        return QStringLiteral("não foi possível abrir uma porta local para o regresso do navegador");
    }
    connect(retorno_, &RetornoLocal::regressou, this, &InicioSessao::regresso);
    connect(retorno_, &RetornoLocal::regresso_alheio, this, [this] { regresso_alheio_ = true; });
    return std::nullopt;
}

void InicioSessao::regresso(const Formulario& campos)
{
    // Only the first return counts: a reload of the page is no new answer.
    if (terminada_ || std::exchange(regressou_, true)) {
        return;
    }
    const QString codigo = campo(campos, QStringLiteral("code"));
    if (tem_campo(campos, QStringLiteral("error"))) {
        falhar(QStringLiteral("o fornecedor recusou o pedido (%1)").arg(texto_do_erro(campos)));
    } else if (codigo.isEmpty()) {
        falhar(QStringLiteral("o navegador regressou sem código de autorização"));
    } else {
        trocar_codigo(codigo);
    }
}

void InicioSessao::trocar_codigo(const QString& codigo)
{
    // The redirect_uri in the form has to be the one the authorization request carried, so both
    // are taken from the same retorno_.
    QString verificador = QString::fromLatin1(verificador_);
    Formulario formulario { { QStringLiteral("grant_type"), QStringLiteral("authorization_code") },
        { QStringLiteral("code"), codigo }, { QStringLiteral("redirect_uri"), retorno_->endereco() },
        { QStringLiteral("client_id"), conta_.id_cliente }, { QStringLiteral("code_verifier"), verificador } };
    // Only the token request carries a secret, never the browser's URL.
    if (!segredo_cliente_.isEmpty()) {
        formulario.append({ QStringLiteral("client_secret"), segredo_cliente_ });
    }
    troca_ = new PedidoToken(this);
    connect(troca_, &PedidoToken::terminado, this, &InicioSessao::resposta_token);
    troca_->enviar(destinos_.token, formulario);
    // The form shares these buffers, so it is wiped with them.
    apagar_segredo(verificador);
    apagar_segredo(segredo_cliente_);
}

void InicioSessao::resposta_token(const RespostaToken& resposta)
{
    if (troca_) {
        // Deleted later: this runs inside its signal.
        troca_->deleteLater();
        // Cleared at once, so the encerrar() further down finds no request left to disconnect.
        troca_ = nullptr;
    }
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
    // Closed down before the signal, so a receiver finds the session over, and no member is used
    // after the emission.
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

// Runs again from the destructor after a sign-in that has ended; troca_ is null by then and its
// branch is skipped.
void InicioSessao::encerrar()
{
    terminada_ = true;
    prazo_.stop();
    if (retorno_) {
        retorno_->fechar();
    }
    if (troca_) {
        // Disconnected first, because deleteLater() leaves the request alive until the event loop
        // runs and its answer could still arrive.
        troca_->disconnect(this);
        troca_->deleteLater();
        troca_ = nullptr;
    }
    apagar_segredo(verificador_);
    apagar_segredo(segredo_cliente_);
}

} // namespace talonix::oauth
