#pragma once

#include <array>
#include <string_view>
#include <utility>

// The settings keys, declared once. The order of `ordem` is the order in which
// the settings file is written.
namespace talonix::chaves {

inline constexpr std::string_view email_remetente = "email_remetente";
inline constexpr std::string_view utilizador_smtp = "utilizador_smtp";
inline constexpr std::string_view servidor = "servidor";
inline constexpr std::string_view porta = "porta";
inline constexpr std::string_view senha_encriptada = "senha_encriptada";
inline constexpr std::string_view nome_remetente = "nome_remetente";
inline constexpr std::string_view assunto = "assunto";
inline constexpr std::string_view corpo = "corpo";

inline constexpr std::array<std::string_view, 8> ordem = {
    email_remetente,
    utilizador_smtp,
    servidor,
    porta,
    senha_encriptada,
    nome_remetente,
    assunto,
    corpo,
};

// The most messages a run starts in one minute; written after the eight keys,
// and only when not 0, so that a file that does not use it keeps its bytes.
inline constexpr std::string_view maximo_emails_por_minuto = "maximo_emails_por_minuto";

// Sign-in with OAuth 2.0 instead of a password. Written after `ordem` and the
// limit, in this order (the tenant for Microsoft only, the client secret for
// Google only and only when there is one), and only for such an account, so
// that a password account's file stays as it was.
inline constexpr std::string_view autenticacao = "autenticacao";
inline constexpr std::string_view id_cliente_oauth = "id_cliente_oauth";
inline constexpr std::string_view inquilino_oauth = "inquilino_oauth";
inline constexpr std::string_view segredo_cliente_oauth_encriptado = "segredo_cliente_oauth_encriptado";
inline constexpr std::string_view token_renovacao_encriptado = "token_renovacao_encriptado";

// Older files used these names; each pair is (legacy key, current key), in the
// order in which the loader applies them.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 5> legado = { {
    { "email_envio", email_remetente },
    { "smtp_server", servidor },
    { "smtp_port", porta },
    { "assunto_email", assunto },
    { "corpo_email", corpo },
} };

} // namespace talonix::chaves
