// AUTH XOAUTH2: the login of Microsoft 365 and Google accounts with an OAuth 2.0
// access token instead of a password.
#include "mail/sigilo.h"
#include "mail/smtp_sessao.h"

namespace talonix::smtp {

std::optional<Falha> Sessao::auth_xoauth2(const QByteArray& utilizador, const QByteArray& token)
{
    // The fields are separated by ^A: one inside a value would forge another field.
    if (utilizador.contains('\x01') || token.contains('\x01')) {
        return Falha { Categoria::Inesperado, QStringLiteral("o utilizador ou o token contém caracteres de controlo") };
    }
    const Sigilo<QByteArray> inicial(juntar_segredo({ "user=", utilizador, "\001auth=Bearer ", token, "\001\001" }));
    const Sigilo<QByteArray> base64(inicial->toBase64());
    const Sigilo<QByteArray> linha(juntar_segredo({ "AUTH XOAUTH2 ", *base64 }));
    auto resposta = comando(*linha);
    if (const auto* r = std::get_if<Resposta>(&resposta); r && r->codigo == 334) {
        // A refused token comes back as a 334 challenge holding a JSON error;
        // the client ends the exchange with an empty line, and the server's
        // final reply says what went wrong.
        resposta = comando(QByteArrayView());
    }
    return julgar(resposta, { .codigo = 235, .categoria = Categoria::Autenticacao });
}

} // namespace talonix::smtp
