#include "mail/envio.h"

#include "mail/mensagem.h"
#include "mail/smtp.h"
#include "settings/chaves.h"
#include "settings/oauth.h"
#include "settings/senha.h"

#include <exception>
#include <variant>

namespace talonix {

namespace {

ResultadoEnvio falhou(const smtp::Falha& falha) { return { false, smtp::texto_da_falha(falha) }; }

struct Credencial {
    QString segredo;
    smtp::Mecanismo mecanismo = smtp::Mecanismo::Senha;
};

// The stored password, or the access token of an OAuth 2.0 account.
std::variant<Credencial, smtp::Falha> credencial(const Config& config, const QString& token_acesso)
{
    switch (oauth::autenticacao_da_conta(config)) {
    case oauth::Autenticacao::Senha:
        break;
    case oauth::Autenticacao::Microsoft:
    case oauth::Autenticacao::Google:
        if (token_acesso.isEmpty()) {
            return smtp::Falha { smtp::Categoria::Inesperado,
                QStringLiteral("a conta inicia sessão com OAuth 2.0 e não há token de acesso") };
        }
        return Credencial { token_acesso, smtp::Mecanismo::XOAuth2 };
    case oauth::Autenticacao::Desconhecida:
        return smtp::Falha { smtp::Categoria::Inesperado,
            QStringLiteral("forma de início de sessão desconhecida: «%1»").arg(valor(config, chaves::autenticacao)) };
    }
    const QString token = valor(config, chaves::senha_encriptada);
    return Credencial { token.isEmpty() ? QString() : desencriptar_senha(token) };
}

ResultadoEnvio tentar(const Config& config, const QString& destinatario, const QString& anexo_pdf, const QString& mes,
    const QString& ano, const QString& nome_empresa, const QString& nome_func, const QString& token_acesso)
{
    // Read afresh for every message: the settings may have changed between files.
    const QString email_rem = valor(config, chaves::email_remetente).trimmed();
    const QString utilizador = valor(config, chaves::utilizador_smtp).trimmed();
    const QString smtp_user = utilizador.isEmpty() ? email_rem : utilizador;
    const QString servidor = valor(config, chaves::servidor).trimmed();
    // Blanks count as no port at all; spaces around a number are allowed.
    const QString porta_lida = valor(config, chaves::porta).trimmed();
    const QString porta = porta_lida.isEmpty() ? QStringLiteral("587") : porta_lida;
    const auto lida = credencial(config, token_acesso);
    if (const auto* falha = std::get_if<smtp::Falha>(&lida)) {
        return falhou(*falha);
    }
    const Credencial& login = std::get<Credencial>(lida);

    // Checked before anything is built or sent: such an address could
    // inject SMTP commands.
    if (auto falha = smtp::verificar_enderecos(email_rem, destinatario)) {
        return falhou(*falha);
    }
    const MensagemComposta composta
        = compor_mensagem(config, destinatario, anexo_pdf, mes, ano, nome_empresa, nome_func);
    if (!composta.mensagem) {
        return falhou({ smtp::Categoria::Inesperado, composta.erro });
    }

    if (auto falha = smtp::entregar(
            servidor, porta, smtp_user, login.segredo, email_rem, destinatario, *composta.mensagem, login.mecanismo)) {
        return falhou(*falha);
    }
    return { true, QStringLiteral("Enviado") };
}

} // namespace

ResultadoEnvio enviar_email_universal(const Config& config, const QString& destinatario, const QString& anexo_pdf,
    const QString& mes, const QString& ano, const QString& nome_empresa, const QString& nome_func,
    const QString& token_acesso)
{
    try {
        return tentar(config, destinatario, anexo_pdf, mes, ano, nome_empresa, nome_func, token_acesso);
    } catch (const std::exception& e) {
        // The batch must go on and log this file whatever happened.
        return { false, QStringLiteral("Erro inesperado: ") + QString::fromLocal8Bit(e.what()) };
    }
}

} // namespace talonix
