#include "app/dialogos.h"
#include "app/mainwindow.h"
#include "batch/extracao.h"
#include "batch/log_envios.h"
#include "mail/envio.h"
#include "settings/chaves.h"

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
                                                 dados.nome_empresa, dados.nome_func)};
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
    for (const auto chave : {chaves::email_remetente, chaves::servidor, chaves::porta, chaves::senha_encriptada}) {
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
    Lote lote{{}, config, mes->text().trimmed(), ano->text().trimmed()};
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
    const int total = static_cast<int>(lote.ficheiros.size());
    Contagem contagem;
    progress->setValue(0);
    for (int i = 0; i < total && !fechar_pedido_; ++i) {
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
    permitir_acoes(true);
    a_enviar_ = false;

    if (fechar_pedido_) {
        close();
        return;
    }
    dialogos::informar(this, QStringLiteral("Resumo"),
                       QStringLiteral("Enviados: %1\nFalhados: %2").arg(contagem.enviados).arg(contagem.falhados));
}

} // namespace talonix
