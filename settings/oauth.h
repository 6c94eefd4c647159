#pragma once

#include "settings/config.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <optional>
#include <utility>
#include <variant>

// Sign-in with OAuth 2.0 (authorization code with PKCE, RFC 6749 and 7636) for
// Microsoft 365 and Google accounts, whose SMTP servers then take the access
// token instead of a password. Public clients: Microsoft never gets a client
// secret; Google's token endpoint wants the one it issues with a "Desktop app"
// client, which Google itself does not treat as confidential.
namespace talonix::oauth {

// Values that tests change; the product never does.
struct Parametros {
    // The providers' published endpoints.
    QString base_microsoft = QStringLiteral("https://login.microsoftonline.com");
    QUrl autorizacao_google = QUrl(QStringLiteral("https://accounts.google.com/o/oauth2/v2/auth"));
    QUrl token_google = QUrl(QStringLiteral("https://oauth2.googleapis.com/token"));
    // For each request to a token endpoint.
    int tempo_limite_ms = 30000;
    // How long a sign-in waits for the browser to come back.
    int espera_navegador_ms = 10 * 60 * 1000;
    // Opens the authorization page; empty means the system browser.
    std::function<bool(const QUrl&)> navegador;
};
Parametros& parametros();

enum class Autenticacao { Senha, Microsoft, Google, Desconhecida };

enum class Fornecedor { Microsoft, Google };

// The value of the `autenticacao` key for each provider.
QString nome_no_ficheiro(Fornecedor fornecedor);
// "Microsoft 365" or "Google", as the user sees the provider.
QString nome_visivel(Fornecedor fornecedor);

// How the account in `cfg` signs in: an absent or empty key is a password; a
// value this program does not know is Desconhecida, never a password.
Autenticacao autenticacao_da_conta(const Config& cfg);

// The OAuth side of an account.
struct Conta {
    Fornecedor fornecedor = Fornecedor::Microsoft;
    QString id_cliente;
    // Microsoft only: the directory; "organizations" when empty.
    QString inquilino;
};

// The OAuth account in `cfg`; nullopt for a password or unknown sign-in.
std::optional<Conta> conta_da_config(const Config& cfg);

struct Pontos {
    QUrl autorizacao;
    QUrl token;
    QString escopo;
};

// The endpoints and scope for `conta`; an error text when the tenant could not
// be part of a URL path.
std::variant<Pontos, QString> pontos(const Conta& conta);

// RFC 7636 4.1: a verifier of 86 characters from 64 bytes of OpenSSL's CSPRNG;
// nullopt when it fails.
std::optional<QByteArray> gerar_verificador();
// RFC 7636 4.2: BASE64URL(SHA256(verifier)), no padding.
QByteArray desafio_s256(const QByteArray& verificador);
// A random state value for the authorization request (RFC 6749 10.12).
std::optional<QByteArray> gerar_estado();

// How long an access token lasts when the answer does not say (RFC 6749 5.1
// makes expires_in only recommended); both providers give an hour or more.
inline constexpr std::chrono::seconds validade_por_omissao { 3600 };

struct Tokens {
    QString acesso;
    // expires_in: how long the access token lasts from the request.
    std::chrono::seconds validade = validade_por_omissao;
    // Empty when the provider kept the previous one.
    QString renovacao;
    // Who signed in, when an id_token said so; else empty.
    QString identidade;
};

struct Falha {
    // The provider answered with an OAuth error (RFC 6749 5.2): the grant is
    // no good and only a new sign-in helps. Otherwise a network or server
    // trouble that a later attempt may not meet.
    bool recusada = false;
    QString detalhe;
};

using RespostaToken = std::variant<Tokens, Falha>;

// A token endpoint's answer (RFC 6749 5.1 and 5.2). A redirect is a failure:
// the request is never sent on.
RespostaToken ler_resposta_token(int estado_http, QByteArrayView corpo);

// Wipes the tokens, or lets go of the characters a receiver still shares
// (see apagar_texto), which that receiver then wipes.
void apagar_tokens(Tokens& tokens);
void apagar_tokens(RespostaToken& resposta);

// The first line of a text from a server, its other control characters made
// spaces: a line break in it would start a line of its own in the window and
// in the log.
QString uma_linha(const QString& texto);

// The fields of a request to a token endpoint, in order.
using Formulario = QList<std::pair<QString, QString>>;

// RFC 6749 appendix B: application/x-www-form-urlencoded, every byte but the
// unreserved ones escaped, so that a "+" or "&" in a value stays what it is.
// Written once into a buffer of its exact size, for the caller to wipe.
QByteArray codificar_formulario(const Formulario& formulario);
// The reverse, for a query that came back through the browser: "+" is a space
// and each escape is decoded once. A field without "=" has an empty value.
Formulario ler_formulario(QByteArrayView codificado);

// The page the browser opens to sign in (RFC 6749 4.1.1 with RFC 7636 4.3),
// returning to `regresso` with `estado`.
QUrl endereco_de_autorizacao(const Conta& conta, const Pontos& destinos, const QString& regresso,
    const QByteArray& estado, const QByteArray& verificador, const QString& login);

// `preferred_username`, `email` or `upn` from the claims of an id_token that
// came straight from the token endpoint over TLS (OpenID Connect Core 3.1.3.7
// lets such a token go without its signature checked); empty otherwise.
QString identidade_do_id_token(const QString& id_token);

} // namespace talonix::oauth
