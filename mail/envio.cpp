#include "mail/envio.h"

#include "mail/mensagem.h"
#include "mail/recusa_limite.h"
#include "mail/smtp.h"
#include "settings/chaves.h"
#include "settings/oauth.h"
#include "settings/senha.h"

#include <exception>
#include <variant>

namespace talonix {

namespace {

ResultadoEnvio falhou(const smtp::Falha& falha)
{
    return { false, smtp::texto_da_falha(falha), smtp::recusa_por_limite(falha.codigo, falha.resposta),
        falha.interrompida };
}

// The stored password, or the access token the batch obtained for an OAuth 2.0
// account; a failure when an OAuth account has none.
std::optional<smtp::Falha> ler_credencial(const Config& config, const QString& token_acesso, smtp::Conta& conta)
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
        // A buffer of its own: wiping a shared one would wipe the batch's
        // token for the files after this one.
        conta.senha = QString(token_acesso.constData(), token_acesso.size());
        conta.mecanismo = smtp::Mecanismo::XOAuth2;
        return std::nullopt;
    case oauth::Autenticacao::Desconhecida:
        return smtp::Falha { smtp::Categoria::Inesperado,
            QStringLiteral("forma de início de sessão desconhecida: «%1»").arg(valor(config, chaves::autenticacao)) };
    }
    // A password that no longer decrypts is never tried as an empty one: a
    // refused login counts against the account.
    std::optional<QString> senha = ler_senha_guardada(valor(config, chaves::senha_encriptada));
    if (!senha) {
        return smtp::Falha { smtp::Categoria::Inesperado,
            QStringLiteral("a senha guardada não pode ser lida: o ficheiro .key mudou ou falta") };
    }
    conta.senha = std::move(*senha);
    return std::nullopt;
}

// The account as a delivery uses it, read afresh for every message: the
// settings may have changed between files.
std::variant<smtp::Conta, smtp::Falha> ler_conta(const Config& config, const QString& token_acesso)
{
    smtp::Conta conta;
    conta.remetente = valor(config, chaves::email_remetente).trimmed();
    const QString utilizador = valor(config, chaves::utilizador_smtp).trimmed();
    conta.utilizador = utilizador.isEmpty() ? conta.remetente : utilizador;
    conta.servidor = valor(config, chaves::servidor).trimmed();
    // Blanks count as no port at all; spaces around a number are allowed.
    const QString porta_lida = valor(config, chaves::porta).trimmed();
    conta.porta = porta_lida.isEmpty() ? QStringLiteral("587") : porta_lida;
    if (auto falha = ler_credencial(config, token_acesso, conta)) {
        return *falha;
    }
    return conta;
}

ResultadoEnvio tentar(const Config& config, const QString& destinatario, const QString& anexo_pdf, const QString& mes,
    const QString& ano, const QString& nome_empresa, const QString& nome_func, const QString& token_acesso)
{
    const auto lida = ler_conta(config, token_acesso);
    if (const auto* falha = std::get_if<smtp::Falha>(&lida)) {
        return falhou(*falha);
    }
    const smtp::Conta& conta = std::get<smtp::Conta>(lida);

    // Checked before anything is built or sent: such an address could
    // inject SMTP commands.
    if (auto falha = smtp::verificar_enderecos(conta.remetente, destinatario)) {
        return falhou(*falha);
    }
    const MensagemComposta composta
        = compor_mensagem(config, destinatario, anexo_pdf, mes, ano, nome_empresa, nome_func);
    if (!composta.mensagem) {
        return falhou({ smtp::Categoria::Inesperado, composta.erro });
    }

    const smtp::Entrega entrega = smtp::entregar(conta, destinatario, *composta.mensagem);
    ResultadoEnvio resultado
        = entrega.falha ? falhou(*entrega.falha) : ResultadoEnvio { true, QStringLiteral("Enviado") };
    resultado.id_mensagem = composta.mensagem->id_mensagem;
    if (entrega.aceitacao) {
        resultado.aceitacao
            = ResultadoEnvio::Aceitacao { entrega.aceitacao->codigo, smtp::texto_da_resposta(*entrega.aceitacao) };
        // Still a failure, as the connection did not end with QUIT; but the
        // clerk who sends it again sends the employee two.
        if (!resultado.ok) {
            resultado.mensagem += QString::fromUtf8(aviso_mensagem_aceite);
        }
    }
    return resultado;
}

ResultadoEnvio entrar(const Config& config, const QString& token_acesso, const std::atomic_bool* interromper)
{
    const auto lida = ler_conta(config, token_acesso);
    if (const auto* falha = std::get_if<smtp::Falha>(&lida)) {
        return falhou(*falha);
    }
    if (auto falha = smtp::verificar_entrada(std::get<smtp::Conta>(lida), interromper)) {
        return falhou(*falha);
    }
    return { true, {} };
}

ResultadoEnvio erro_inesperado(const std::exception& e)
{
    return falhou({ smtp::Categoria::Inesperado, QString::fromLocal8Bit(e.what()) });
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
        return erro_inesperado(e);
    }
}

ResultadoEnvio verificar_login(const Config& config, const QString& token_acesso, const std::atomic_bool* interromper)
{
    try {
        return entrar(config, token_acesso, interromper);
    } catch (const std::exception& e) {
        return erro_inesperado(e);
    }
}

} // namespace talonix
