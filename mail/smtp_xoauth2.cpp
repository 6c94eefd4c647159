// AUTH XOAUTH2: the login of Microsoft 365 and Google accounts with an OAuth 2.0
// access token instead of a password.
#include "mail/smtp.h"

#include <openssl/crypto.h>

namespace talonix::smtp {

namespace {

void apagar(QByteArray& bytes) { OPENSSL_cleanse(bytes.data(), static_cast<std::size_t>(bytes.size())); }

} // namespace

std::optional<Falha> Ligacao::auth_xoauth2(const QByteArray& utilizador, QByteArray token)
{
    // The fields are separated by ^A: one inside a value would forge another field.
    if (utilizador.contains('\x01') || token.contains('\x01')) {
        apagar(token);
        return Falha { Categoria::Inesperado, QStringLiteral("o utilizador ou o token contém caracteres de controlo") };
    }
    QByteArray inicial = "user=" + utilizador + "\001auth=Bearer " + token + "\001\001";
    QByteArray linha = "AUTH XOAUTH2 " + inicial.toBase64();
    apagar(token);
    apagar(inicial);
    auto resposta = comando(linha);
    apagar(linha);
    if (auto* falha = std::get_if<Falha>(&resposta)) {
        return *falha;
    }
    const Resposta& r = std::get<Resposta>(resposta);
    if (r.codigo == 235) {
        return std::nullopt;
    }
    if (r.codigo != 334) {
        return autenticacao_recusada(r);
    }
    // A refused token comes back as a 334 challenge holding a JSON error; the
    // client ends the exchange with an empty line, and the server's final reply
    // says what went wrong.
    auto final = comando(QByteArray());
    if (auto* falha = std::get_if<Falha>(&final)) {
        return *falha;
    }
    return autenticacao_recusada(std::get<Resposta>(final));
}

} // namespace talonix::smtp
