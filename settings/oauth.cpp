#include "settings/oauth.h"

#include "settings/chaves.h"
#include "settings/oauth_json.h"
#include "settings/senha.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>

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
    // Straight from the buffer: a QByteArray of the raw bytes would be freed
    // unwiped, and they are the secret as much as their text is.
    QByteArray texto
        = QByteArray::fromRawData(reinterpret_cast<const char*>(buffer.data()), static_cast<qsizetype>(bytes))
              .toBase64(base64url);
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

// expires_in is a number of seconds; some servers send it as text. Anything
// else, or a value beyond a day, is not taken at its word.
std::chrono::seconds validade_da_resposta(const MembroJson* expira)
{
    constexpr double dia = 24 * 60 * 60;
    double segundos = 0;
    bool numero = false;
    if (const auto* valor_numerico = expira ? std::get_if<double>(&expira->valor) : nullptr) {
        segundos = *valor_numerico;
        numero = true;
    } else if (const auto* texto = expira ? std::get_if<QString>(&expira->valor) : nullptr) {
        segundos = texto->toDouble(&numero);
    }
    if (!numero || !(segundos >= 1 && segundos <= dia)) {
        return validade_por_omissao;
    }
    return std::chrono::seconds(static_cast<qint64>(segundos));
}

// Calls `byte` with each byte of the UTF-8 form of `texto`, as toUtf8() would
// make it (a lone surrogate is "?"), without building that form.
template <class Funcao> void bytes_utf8(QStringView texto, Funcao&& byte)
{
    for (qsizetype i = 0; i < texto.size(); ++i) {
        char32_t ponto = texto[i].unicode();
        if (QChar::isHighSurrogate(ponto) && i + 1 < texto.size() && texto[i + 1].isLowSurrogate()) {
            ponto = QChar::surrogateToUcs4(texto[i].unicode(), texto[i + 1].unicode());
            ++i;
        } else if (QChar::isSurrogate(ponto)) {
            ponto = u'?';
        }
        if (ponto < 0x80) {
            byte(static_cast<char>(ponto));
        } else if (ponto < 0x800) {
            byte(static_cast<char>(0xC0 | (ponto >> 6)));
            byte(static_cast<char>(0x80 | (ponto & 0x3F)));
        } else if (ponto < 0x10000) {
            byte(static_cast<char>(0xE0 | (ponto >> 12)));
            byte(static_cast<char>(0x80 | ((ponto >> 6) & 0x3F)));
            byte(static_cast<char>(0x80 | (ponto & 0x3F)));
        } else {
            byte(static_cast<char>(0xF0 | (ponto >> 18)));
            byte(static_cast<char>(0x80 | ((ponto >> 12) & 0x3F)));
            byte(static_cast<char>(0x80 | ((ponto >> 6) & 0x3F)));
            byte(static_cast<char>(0x80 | (ponto & 0x3F)));
        }
    }
}

bool nao_reservado(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.'
        || c == '_' || c == '~';
}

// `texto` percent-encoded as RFC 3986 2.1 says, appended to `destino`; or only
// the length that takes, when `destino` is null.
qsizetype codificar(QStringView texto, QByteArray* destino)
{
    static constexpr char hexadecimal[] = "0123456789ABCDEF";
    qsizetype tamanho = 0;
    bytes_utf8(texto, [&](char c) {
        if (nao_reservado(c)) {
            tamanho += 1;
            if (destino) {
                destino->append(c);
            }
            return;
        }
        tamanho += 3;
        if (destino) {
            const auto b = static_cast<unsigned char>(c);
            destino->append('%').append(hexadecimal[b >> 4]).append(hexadecimal[b & 0xF]);
        }
    });
    return tamanho;
}

RespostaToken tokens_da_resposta(int estado_http, const QList<MembroJson>& membros)
{
    const QString erro = uma_linha(texto_json(membros, u"error"));
    if (!erro.isEmpty()) {
        const QString descricao = uma_linha(texto_json(membros, u"error_description"));
        return Falha { !erro_passageiro(erro), descricao.isEmpty() ? erro : erro + QStringLiteral(": ") + descricao };
    }
    Tokens tokens { texto_json(membros, u"access_token"), validade_da_resposta(membro_json(membros, u"expires_in")),
        texto_json(membros, u"refresh_token"), identidade_do_id_token(texto_json(membros, u"id_token")) };
    const QString tipo = texto_json(membros, u"token_type");
    if (estado_http != 200 || tokens.acesso.isEmpty()
        || tipo.compare(QStringLiteral("Bearer"), Qt::CaseInsensitive) != 0) {
        return Falha { false,
            QStringLiteral("resposta inesperada do servidor de autorização (HTTP %1)").arg(estado_http) };
    }
    return tokens;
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
    // OpenSSL's digest, whose state OpenSSL wipes: the last block of the
    // verifier stays in a hash's state, which QCryptographicHash frees as is.
    std::array<unsigned char, EVP_MAX_MD_SIZE> resumo {};
    unsigned int tamanho = 0;
    if (EVP_Digest(verificador.constData(), static_cast<std::size_t>(verificador.size()), resumo.data(), &tamanho,
            EVP_sha256(), nullptr)
        != 1) {
        return {};
    }
    return QByteArray(reinterpret_cast<const char*>(resumo.data()), static_cast<qsizetype>(tamanho))
        .toBase64(base64url);
}

std::optional<QByteArray> gerar_estado() { return aleatorio_base64url(32); }

QString uma_linha(const QString& texto)
{
    static const QRegularExpression quebra(QStringLiteral("[\\r\\n\\x{0B}\\x{0C}\\x{85}\\x{2028}\\x{2029}]"));
    QString linha = texto.section(quebra, 0, 0);
    for (QChar& c : linha) {
        if (c.category() == QChar::Other_Control) {
            c = u' ';
        }
    }
    return linha.trimmed();
}

RespostaToken ler_resposta_token(int estado_http, QByteArrayView corpo)
{
    if (estado_http >= 300 && estado_http < 400) {
        // The form holds the grant and any secret: sent again elsewhere, it
        // would reach whoever the answer names.
        return Falha { false,
            QStringLiteral("o servidor de autorização respondeu com um redirecionamento (HTTP %1), que não é seguido")
                .arg(estado_http) };
    }
    QList<MembroJson> membros = ler_objeto_json(corpo).value_or(QList<MembroJson>());
    RespostaToken resposta = tokens_da_resposta(estado_http, membros);
    // Every string of the answer: those the tokens share are let go, the
    // others (an id_token, a token in a refusal) wiped.
    for (MembroJson& membro : membros) {
        if (auto* texto = std::get_if<QString>(&membro.valor)) {
            apagar_texto(*texto);
        }
    }
    return resposta;
}

void apagar_tokens(Tokens& tokens)
{
    apagar_texto(tokens.acesso);
    apagar_texto(tokens.renovacao);
}

void apagar_tokens(RespostaToken& resposta)
{
    if (auto* tokens = std::get_if<Tokens>(&resposta)) {
        apagar_tokens(*tokens);
    }
}

QByteArray codificar_formulario(const Formulario& formulario)
{
    // Measured first, then written into a buffer of that size: one that grew
    // while being filled, or a temporary per field, would leave copies of the
    // secrets on the heap.
    qsizetype tamanho = 0;
    for (const auto& [chave, valor_item] : formulario) {
        tamanho += (tamanho > 0 ? 1 : 0) + codificar(chave, nullptr) + 1 + codificar(valor_item, nullptr);
    }
    QByteArray corpo;
    corpo.reserve(tamanho);
    for (const auto& [chave, valor_item] : formulario) {
        if (!corpo.isEmpty()) {
            corpo.append('&');
        }
        codificar(chave, &corpo);
        corpo.append('=');
        codificar(valor_item, &corpo);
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
