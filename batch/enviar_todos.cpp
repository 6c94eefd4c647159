#include "app/dialogos.h"
#include "app/mainwindow.h"
#include "batch/extracao.h"
#include "batch/log_envios.h"
#include "mail/envio.h"
#include "settings/chaves.h"
#include "settings/oauth.h"
#include "settings/oauth_renovacao.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>

namespace talonix {
namespace {

const QString erro_log = QStringLiteral("Não foi possível escrever em log_envios.csv: ");

struct Contagem {
    int enviados = 0;
    int falhados = 0;
};

// The run works on what was on screen when it started, so nothing the user
// does between two files can shorten the list or change the account mid-batch.
struct Lote {
    QStringList ficheiros;
    Config config;
    QString mes;
    QString ano;
    // An OAuth 2.0 account's access token, for this run only.
    QString token_acesso;
};

struct Tentativa {
    QString email;
    ResultadoEnvio resultado;
};

Tentativa tratar_ficheiro(const Lote& lote, const QString& ficheiro)
{
    const DadosPdf dados = extrair_dados_pdf(ficheiro);
    if (!dados.email) {
        return {QStringLiteral("-"), {false, QStringLiteral("Email não encontrado no PDF")}};
    }
    return {*dados.email, enviar_email_universal(lote.config, *dados.email, ficheiro, lote.mes, lote.ano,
                                                 dados.nome_empresa, dados.nome_func, lote.token_acesso)};
}

// An OAuth 2.0 account gets its access token once, before the first file. A
// refresh token the provider rotated is in the file by then; the window's
// settings follow it, or its next run would present the old one.
std::optional<QString> preparar_acesso(Lote& lote, Config& config_da_janela)
{
    if (!oauth::conta_da_config(lote.config)) {
        return std::nullopt;
    }
    const oauth::Acesso acesso = oauth::renovar_acesso(lote.config);
    if (!acesso.erro.isEmpty()) {
        return acesso.erro;
    }
    if (!acesso.token_renovacao_encriptado.isEmpty()) {
        const std::string chave{chaves::token_renovacao_encriptado};
        lote.config[chave] = config_da_janela[chave] = acesso.token_renovacao_encriptado.toStdString();
    }
    lote.token_acesso = acesso.token;
    return std::nullopt;
}

int percentagem(int feitos, int total)
{
    // Divide, then multiply, in double precision: 29 of 100 shows 28.
    return static_cast<int>(static_cast<double>(feitos) / total * 100);
}

} // namespace

bool MainWindow::_validar_config() const
{
    if (config.empty()) {
        return false;
    }
    // An OAuth 2.0 account holds its client ID and refresh token where a
    // password account holds its password.
    const auto autenticacao = oauth::autenticacao_da_conta(config);
    if (autenticacao == oauth::Autenticacao::Desconhecida) {
        return false;
    }
    const bool com_oauth = autenticacao != oauth::Autenticacao::Senha;
    if (com_oauth && valor(config, chaves::id_cliente_oauth).trimmed().isEmpty()) {
        return false;
    }
    const auto credencial = com_oauth ? chaves::token_renovacao_encriptado : chaves::senha_encriptada;
    for (const auto chave : {chaves::email_remetente, chaves::servidor, chaves::porta, credencial}) {
        if (valor(config, chave).isEmpty()) {
            return false;
        }
    }
    return true;
}

void MainWindow::enviar_todos()
{
    if (a_enviar_) {
        return;
    }
    if (!_validar_config()) {
        dialogos::avisar(this, QStringLiteral("Erro"), QStringLiteral("Definições de conta de email incorretas."));
        abrir_definicoes();
        return;
    }
    Lote lote{{}, config, mes->text().trimmed(), ano->text().trimmed(), {}};
    if (lote.mes.isEmpty() || lote.ano.isEmpty()) {
        dialogos::avisar(this, QStringLiteral("Aviso"), QStringLiteral("Indique o mês e o ano."));
        return;
    }
    for (int i = 0; i < lista->count(); ++i) {
        lote.ficheiros << lista->item(i)->text();
    }
    if (lote.ficheiros.isEmpty()) {
        dialogos::informar(this, QStringLiteral("Info"), QStringLiteral("Nenhum PDF selecionado."));
        return;
    }
    // No payslip may go out whose row could not then be written.
    if (const auto erro = preparar_log()) {
        dialogos::avisar(this, QStringLiteral("Erro"),
                         erro_log + *erro + QStringLiteral("\nFeche o ficheiro noutros programas e tente de novo."));
        return;
    }

    a_enviar_ = true;
    permitir_acoes(false);
    // Without an access token nothing is sent.
    const auto erro_acesso = preparar_acesso(lote, config);
    const int total = static_cast<int>(lote.ficheiros.size());
    Contagem contagem;
    progress->setValue(0);
    for (int i = 0; i < total && !erro_acesso && !fechar_pedido_; ++i) {
        const QString& ficheiro = lote.ficheiros[i];
        const Tentativa tentativa = tratar_ficheiro(lote, ficheiro);
        (tentativa.resultado.ok ? contagem.enviados : contagem.falhados) += 1;
        if (const auto erro = registar_log(ficheiro, tentativa.email, tentativa.resultado.ok,
                                           tentativa.resultado.mensagem)) {
            dialogos::avisar(this, QStringLiteral("Erro"),
                             erro_log + *erro
                                 + QStringLiteral("\nO resultado de %1 não ficou registado; o envio foi interrompido.")
                                       .arg(QFileInfo(ficheiro).fileName()));
            break;
        }
        progress->setValue(percentagem(i + 1, total));
        QCoreApplication::processEvents();
    }
    lote.token_acesso.fill(QChar(u'\0'));
    permitir_acoes(true);
    a_enviar_ = false;

    if (fechar_pedido_) {
        close();
        return;
    }
    if (erro_acesso) {
        dialogos::avisar(this, QStringLiteral("Erro"), *erro_acesso);
        return;
    }
    dialogos::informar(this, QStringLiteral("Resumo"),
                       QStringLiteral("Enviados: %1\nFalhados: %2").arg(contagem.enviados).arg(contagem.falhados));
}

} // namespace talonix
