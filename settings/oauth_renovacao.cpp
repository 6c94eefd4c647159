/*
 * Trades the stored refresh token for an access token and keeps the stored one current. The
 * account, its endpoints and the decrypted secrets are taken from the given configuration, then
 * one blocking request goes out through pedir_token. Each step that fails ends the renewal with a
 * message for the user and no token. A rotated refresh token is encrypted and written to
 * CONFIG_FILE, read afresh for that; the caller's configuration stays as it was, so the new stored
 * text also travels back in the result.
 */
#include "settings/oauth_renovacao.h"

#include "mail/sigilo.h"
#include "settings/chaves.h"
#include "settings/erro_sistema.h"
#include "settings/oauth.h"
#include "settings/oauth_pedido.h"
#include "settings/senha.h"

namespace talonix::oauth {
namespace {

const QString sem_sessao = QStringLiteral("Inicie sessão de novo em \"Definições\".");

Formulario pedido_de_renovacao(
    const Conta& conta, const Pontos& destino, const QString& renovacao, const QString& segredo_cliente)
{
    Formulario formulario { { QStringLiteral("grant_type"), QStringLiteral("refresh_token") },
        { QStringLiteral("refresh_token"), renovacao }, { QStringLiteral("client_id"), conta.id_cliente } };
    // Microsoft wants the scope again; Google keeps the one it granted.
    if (conta.fornecedor == Fornecedor::Microsoft) {
        formulario.append({ QStringLiteral("scope"), destino.escopo });
    }
    // An empty secret leaves the field out altogether: a Google account with a secret sends
    // grant_type, refresh_token, client_id and client_secret, a Microsoft one ends with scope
    // instead.
    if (!segredo_cliente.isEmpty()) {
        formulario.append({ QStringLiteral("client_secret"), segredo_cliente });
    }
    return formulario;
}

// Google's client secret, stored only for a Google account; Microsoft refuses
// any secret from a public client. nullopt when a stored one cannot be read.
std::optional<QString> segredo_cliente(const Config& cfg, const Conta& conta)
{
    const QString guardado = valor(cfg, chaves::segredo_cliente_oauth_encriptado);
    if (conta.fornecedor != Fornecedor::Google || guardado.isEmpty()) {
        return QString();
    }
    QString segredo = desencriptar_senha(guardado);
    if (segredo.isEmpty()) {
        return std::nullopt;
    }
    return segredo;
}

// Gives the encrypted text only once the file has taken it. Empty stands alike for no new token,
// an unchanged one, a failed encryption and a refused write; the renewal succeeds in all four.
QString guardar_rotacao(const QString& anterior_encriptado, const QString& anterior, const QString& nova)
{
    if (nova.isEmpty() || nova == anterior) {
        return {};
    }
    const SenhaEncriptada encriptada = encriptar_senha(nova);
    // Encryption is checked first, so that a failed one never reaches the file in place of a
    // working token.
    if (!encriptada.erro.isEmpty() || !substituir_token_renovacao(anterior_encriptado, encriptada.token)) {
        return {};
    }
    return encriptada.token;
}

} // namespace

Acesso renovar_acesso(const Config& cfg)
{
    const auto conta = conta_da_config(cfg);
    if (!conta) {
        return { {}, QStringLiteral("A conta não inicia sessão com OAuth 2.0."), {} };
    }
    const QString nome = nome_visivel(conta->fornecedor);
    const auto destino = pontos(*conta);
    if (const auto* erro = std::get_if<QString>(&destino)) {
        return { {}, QStringLiteral("As definições da conta %1 estão incorretas: %2.").arg(nome, *erro), {} };
    }
    // Kept in its encrypted form too, since guardar_rotacao later looks for exactly this text in
    // the file.
    const QString guardado = valor(cfg, chaves::token_renovacao_encriptado);
    const Sigilo<QString> renovacao(desencriptar_senha(guardado));
    if (renovacao->isEmpty()) {
        return { {}, QStringLiteral("A sessão %1 guardada não pôde ser lida. ").arg(nome) + sem_sessao, {} };
    }
    // An empty secret means none is needed and the request goes on; only nullopt stops here.
    auto lido = segredo_cliente(cfg, *conta);
    if (!lido) {
        return { {},
            QStringLiteral("O segredo do cliente %1 guardado não pôde ser lido. Introduza-o de novo em \"Definições\".")
                .arg(nome),
            {} };
    }
    const Sigilo<QString> segredo(std::move(*lido));
    const Pontos& p = std::get<Pontos>(destino);
    RespostaToken resposta = pedir_token(p.token, pedido_de_renovacao(*conta, p, *renovacao, *segredo));
    if (const auto* falha = std::get_if<Falha>(&resposta)) {
        if (falha->recusada) {
            return { {}, QStringLiteral("A sessão %1 já não é válida (%2). ").arg(nome, falha->detalhe) + sem_sessao,
                {} };
        }
        return { {},
            QStringLiteral("Não foi possível renovar o acesso à conta %1: %2. Tente de novo mais tarde.")
                .arg(nome, falha->detalhe),
            {} };
    }
    const Tokens& tokens = std::get<Tokens>(resposta);
    // Must come before the wipe below, as `tokens` refers into `resposta`.
    Acesso acesso { tokens.acesso, {}, guardar_rotacao(guardado, *renovacao, tokens.renovacao), tokens.validade };
    // The access token now belongs to the caller alone; a new refresh token
    // lives on only encrypted.
    apagar_tokens(resposta);
    return acesso;
}

bool substituir_token_renovacao(const QString& anterior, const QString& novo_encriptado)
{
    const Leitura leitura = ler_ficheiro(QString::fromLatin1(CONFIG_FILE));
    if (leitura.erro) {
        return false;
    }
    // The raw object, not carregar_config(): its migration of old key names
    // must not reach the file through this write.
    Config cfg = Config::parse(leitura.bytes.toStdString(), nullptr, false);
    // Malformed text parses to a discarded value, which is no object. The encrypted texts are
    // compared: if the renewal began with A and the file now holds B, B stays.
    if (!cfg.is_object() || valor(cfg, chaves::token_renovacao_encriptado) != anterior) {
        return false;
    }
    cfg[std::string { chaves::token_renovacao_encriptado }] = novo_encriptado.toStdString();
    return !guardar_config(cfg);
}

} // namespace talonix::oauth
