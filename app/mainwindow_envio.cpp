// The main window's side of a batch run: the checks and messages before it, the
// engine on its worker thread, what the window shows while it runs, and how the
// run ends, is stopped or is waited for when the window closes.
#include "app/mainwindow.h"
#include "app/revisao_lista.h"
#include "batch/log_envios.h"
#include "batch/motor_envio.h"
#include "batch/ritmo.h"
#include "gui/dialogos.h"
#include "settings/chaves.h"
#include "settings/oauth.h"
#include "settings/senha.h"

#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QThread>

namespace talonix {
namespace {

const QString erro_log = QStringLiteral("Não foi possível escrever em log_envios.csv: ");

QString texto_resumo(const Resumo& resumo)
{
    QString texto = QStringLiteral("Enviados: %1\nFalhados: %2").arg(resumo.enviados).arg(resumo.falhados);
    if (resumo.falhados_aceites > 0) {
        texto += QStringLiteral("\nDos falhados, aceites pelo servidor antes de a ligação falhar: %1 (%2)")
                     .arg(resumo.falhados_aceites)
                     .arg(resumo.falhados_aceites == 1 ? QStringLiteral("não o envie de novo")
                                                       : QStringLiteral("não os envie de novo"));
    }
    if (resumo.fim == Resumo::Fim::Parado) {
        texto += QStringLiteral("\nNão enviados: %1 (envio interrompido)").arg(resumo.nao_tentados());
        // Not the user's request: an unexpected error, which the user must learn of.
        if (!resumo.motivo.isEmpty()) {
            texto += u'\n' + resumo.motivo;
        }
    } else if (resumo.fim == Resumo::Fim::LimiteAtingido) {
        texto += QStringLiteral("\nNão enviados: %1 (o servidor recusou mais envios: limite de envio atingido)")
                     .arg(resumo.nao_tentados());
    } else if (resumo.fim == Resumo::Fim::RenovacaoFalhou) {
        texto += QStringLiteral("\nNão enviados: %1 (o acesso à conta expirou e não foi renovado)\n")
                     .arg(resumo.nao_tentados())
            + resumo.motivo;
    }
    return texto;
}

// Whether the secret stored as `token` decrypts under .key; it is wiped at once.
bool legivel(const QString& token)
{
    std::optional<QString> segredo = ler_senha_guardada(token);
    if (!segredo) {
        return false;
    }
    apagar_texto(*segredo);
    return true;
}

// Why a secret of the account in `config` cannot be read (.key replaced,
// damaged or gone since it was saved); nullopt when each one can. Checked
// before anything connects: an empty password in its place would be a refused
// login, counted against the account.
std::optional<QString> segredo_ilegivel(const Config& config)
{
    const QString falta = QStringLiteral("o ficheiro .key mudou ou falta");
    if (oauth::autenticacao_da_conta(config) == oauth::Autenticacao::Senha) {
        if (!legivel(valor(config, chaves::senha_encriptada))) {
            return QStringLiteral("A senha guardada não pode ser lida: %1. Escreva a senha de novo em Definições.")
                .arg(falta);
        }
        return std::nullopt;
    }
    const auto conta = oauth::conta_da_config(config);
    if (!conta) {
        return std::nullopt; // a sign-in this program does not know: _validar_config refuses it
    }
    const QString fornecedor = oauth::nome_visivel(conta->fornecedor);
    if (!legivel(valor(config, chaves::token_renovacao_encriptado))) {
        return QStringLiteral("A sessão %1 guardada não pode ser lida: %2. Inicie sessão de novo em Definições.")
            .arg(fornecedor, falta);
    }
    if (conta->fornecedor == oauth::Fornecedor::Google
        && !legivel(valor(config, chaves::segredo_cliente_oauth_encriptado))) {
        return QStringLiteral(
            "O segredo do cliente %1 guardado não pode ser lido: %2. Escreva-o de novo em Definições.")
            .arg(fornecedor, falta);
    }
    return std::nullopt;
}

QString caminho_do_log()
{
    return QDir::toNativeSeparators(QFileInfo(QString::fromLatin1(LOG_FILE)).absoluteFilePath());
}

} // namespace

MainWindow::~MainWindow()
{
    // Stopping in the middle of a file could leave a payslip sent without
    // its log row.
    if (fio_) {
        motor_->parar();
        fio_->wait();
    }
}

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
    for (const auto chave : { chaves::email_remetente, chaves::servidor, chaves::porta, credencial }) {
        if (valor(config, chave).isEmpty()) {
            return false;
        }
    }
    return true;
}

std::optional<Lote> MainWindow::lote_verificado()
{
    if (!_validar_config()) {
        dialogos::avisar(this, QStringLiteral("Erro"), QStringLiteral("Definições de conta de email incorretas."));
        abrir_definicoes();
        return std::nullopt;
    }
    if (const auto erro = segredo_ilegivel(config)) {
        dialogos::avisar(this, QStringLiteral("Erro"), *erro);
        abrir_definicoes();
        return std::nullopt;
    }
    Lote lote { {}, config, mes->text().trimmed(), ano->text().trimmed() };
    if (lote.mes.isEmpty() || lote.ano.isEmpty()) {
        dialogos::avisar(this, QStringLiteral("Aviso"), QStringLiteral("Indique o mês e o ano."));
        return std::nullopt;
    }
    return lote;
}

bool MainWindow::log_pronto()
{
    // No payslip may go out whose row could not then be written.
    const auto erro = preparar_log();
    if (erro) {
        dialogos::avisar(this, QStringLiteral("Erro"),
            erro_log + *erro + QStringLiteral("\nFeche o ficheiro noutros programas e tente de novo."));
    }
    return !erro;
}

void MainWindow::enviar_todos()
{
    if (a_enviar()) {
        return;
    }
    std::optional<Lote> lote = lote_verificado();
    if (!lote) {
        return;
    }
    for (int i = 0; i < lista->count(); ++i) {
        lote->ficheiros << lista->item(i)->text();
    }
    if (lote->ficheiros.isEmpty()) {
        dialogos::informar(this, QStringLiteral("Info"), QStringLiteral("Nenhum PDF selecionado."));
        return;
    }
    if (!revisao_->completa()) {
        // The question before the run must rest on every file's reading.
        lote_pendente_ = std::make_unique<Lote>(std::move(*lote));
        mostrar_em_curso(true);
        statusBar()->showMessage(QStringLiteral("A ler os recibos antes de enviar…"));
        return;
    }
    continuar_envio(std::move(*lote));
}

void MainWindow::continuar_envio(Lote lote)
{
    if (confirmar_destinatarios(lote) && log_pronto()) {
        limpar_resultados();
        iniciar_envio(std::move(lote));
    }
}

void MainWindow::iniciar_envio(Lote lote)
{
    const int total = static_cast<int>(lote.ficheiros.size());
    ultimo_envio_ = Envio { lote.ficheiros, lote.mes, lote.ano, lote.teste_para, {} };
    motor_ = std::make_unique<MotorEnvio>(std::move(lote));
    // The network and the PDFs block only the worker; every socket is made,
    // used and closed there.
    fio_.reset(QThread::create(&MotorEnvio::correr, motor_.get()));
    motor_->moveToThread(fio_.get());
    connect(motor_.get(), &MotorEnvio::ficheiro_iniciado, this,
        [this, total](int indice, const QString& ficheiro) { ficheiro_iniciado(indice, total, ficheiro); });
    connect(motor_.get(), &MotorEnvio::ficheiro_tratado, this, &MainWindow::ficheiro_tratado);
    connect(motor_.get(), &MotorEnvio::progresso, progress, &QProgressBar::setValue);
    connect(motor_.get(), &MotorEnvio::token_renovacao_guardado, this, [this](const QString& encriptado) {
        config[std::string { chaves::token_renovacao_encriptado }] = encriptado.toStdString();
    });
    connect(motor_.get(), &MotorEnvio::a_aguardar_limite, this, [this](int segundos, int por_minuto) {
        if (!parar_pedido_) {
            statusBar()->showMessage(
                QStringLiteral("A aguardar o limite do servidor (%1 por minuto)… %2 s").arg(por_minuto).arg(segundos));
        }
    });
    connect(motor_.get(), &MotorEnvio::terminado, this, &MainWindow::envio_terminado);
    progress->setValue(0);
    mostrar_em_curso(true);
    statusBar()->showMessage(QStringLiteral("A entrar na conta de email…"));
    fio_->start();
}

void MainWindow::mostrar_em_curso(bool em_curso)
{
    btn_sel->setEnabled(!em_curso);
    btn_conf->setEnabled(!em_curso);
    btn_enviar->setEnabled(true);
    btn_enviar->setText(em_curso ? QStringLiteral("&Parar") : QStringLiteral("&Enviar Emails"));
    ativar_acoes_lista(!em_curso);
    if (!em_curso) {
        statusBar()->clearMessage();
    }
}

void MainWindow::ficheiro_iniciado(int indice, int total, const QString& ficheiro)
{
    recibo_em_curso_ = true;
    // The list may have been cleared since the run took its files.
    if (QListWidgetItem* item = lista->item(indice)) {
        lista->setCurrentItem(item);
        lista->scrollToItem(item);
    }
    if (!parar_pedido_) {
        statusBar()->showMessage(
            QStringLiteral("A enviar %1 de %2: %3").arg(indice + 1).arg(total).arg(QFileInfo(ficheiro).fileName()));
    }
}

void MainWindow::parar_envio()
{
    if (!motor_ && lote_pendente_) {
        // Nothing has been sent or written yet.
        lote_pendente_.reset();
        mostrar_em_curso(false);
        return;
    }
    if (!a_enviar() || parar_pedido_) {
        return;
    }
    parar_pedido_ = true;
    motor_->parar();
    btn_enviar->setEnabled(false);
    // Before the first file (the login check) and between files nothing is
    // in hand: the run ends at once.
    statusBar()->showMessage(
        recibo_em_curso_ ? QStringLiteral("A parar depois do recibo atual…") : QStringLiteral("A parar…"));
}

void MainWindow::envio_terminado(const Resumo& resumo)
{
    // The engine has emitted its last signal; its thread ends at once.
    fio_->wait();
    motor_.reset();
    fio_.reset();
    parar_pedido_ = false;
    recibo_em_curso_ = false;
    marcar_nao_tentados(resumo);
    // The summary box appears over a list that already knows what was sent.
    revisao_->atualizar();
    mostrar_em_curso(false);

    if (resumo.fim == Resumo::Fim::RegistoFalhou) {
        dialogos::avisar(this, QStringLiteral("Erro"),
            erro_log + resumo.motivo
                + QStringLiteral("\nO resultado de %1 não ficou registado; o envio foi interrompido.")
                      .arg(QFileInfo(resumo.ficheiro).fileName()));
    }
    if (fechar_pedido_) {
        fechar_pedido_ = false;
        close();
        return;
    }
    if (resumo.fim == Resumo::Fim::SemAcesso) {
        dialogos::avisar(this, QStringLiteral("Erro"), resumo.motivo);
        return;
    }
    if (resumo.fim == Resumo::Fim::LoginRecusado) {
        dialogos::avisar(this, QStringLiteral("Erro"),
            QStringLiteral("Não foi possível entrar na conta de email: ") + resumo.motivo
                + QStringLiteral("\nNenhum recibo foi enviado."));
        return;
    }
    if (!informar_teste(resumo)) {
        mostrar_resumo(resumo);
    }
}

// A clean run keeps its short box. Any payslip failed or not sent makes it a
// warning that names them and says where the log is.
void MainWindow::mostrar_resumo(const Resumo& resumo)
{
    QString texto = texto_resumo(resumo);
    if (resumo.fim == Resumo::Fim::LimiteAtingido) {
        texto += u'\n' + quando_retomar(servidor_conhecido(config));
    }
    if (resumo.falhados == 0 && resumo.nao_tentados() == 0) {
        dialogos::informar(this, QStringLiteral("Resumo"), texto);
        return;
    }
    if (resumo.enviados + resumo.falhados == 0) {
        // Stopped before the first payslip: the log got nothing.
        texto += QStringLiteral("\n\nNenhum recibo foi enviado.");
    } else {
        texto += QStringLiteral("\n\n") + falhas_da_lista().join(u'\n')
            + QStringLiteral("\n\nO registo de envios está em: ") + caminho_do_log();
    }
    dialogos::avisar(this, QStringLiteral("Resumo"), texto);
}

bool MainWindow::confirmar_saida()
{
    return fechar_pedido_
        || dialogos::perguntar(this, QStringLiteral("Envio em curso"),
            QStringLiteral("Está a decorrer um envio. Parar depois do recibo atual e sair?"), QStringLiteral("Sim"),
            QStringLiteral("Não"), dialogos::Botao::Nao);
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    if (!motor_) {
        parar_envio();
    }
    if (a_enviar() && !confirmar_saida()) {
        event->ignore();
        return;
    }
    // The question's own event loop may have seen the run end.
    if (a_enviar()) {
        fechar_pedido_ = true;
        parar_envio();
        event->ignore();
        return;
    }
    QMainWindow::closeEvent(event);
}

} // namespace talonix
