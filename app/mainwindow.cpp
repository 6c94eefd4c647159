/*
 * Builds the main window, loads the settings and handles what the user does outside a run:
 * choosing PDFs, editing the settings and opening the guide. The constructor only stores start-up
 * problems, and showEvent reports them later, when there is a window to show them over. The send
 * button has one handler, which asks a_enviar() at each press whether to start or stop. A run
 * takes its files from the list's item texts and its own copy of `config`.
 */
#include "app/mainwindow.h"

#include "app/ajuda.h"
#include "batch/motor_envio.h"
#include "gui/com_nome.h"
#include "gui/dialogos.h"
#include "gui/estilo.h"
#include "gui/rotulo.h"
#include "settings/definicoesdialog.h"
#include "settings/ficheiro_atomico.h"

#include <QDir>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

namespace talonix {
namespace {

constexpr auto texto_rodape = "Talonix · envio de recibos de vencimento por email · © 2026 Equipa Talonix";

} // namespace

MainWindow::MainWindow(QWidget* parent)
    : QMainWindow(parent)
{
    auto carregada = carregar_config();
    // Only the settings are moved out; the error text beside them is still intact for the next
    // line.
    config = std::move(carregada.config);
    erro_ao_carregar_ = carregada.erro;
    pasta_sem_escrita_ = talonix::pasta_sem_escrita();

    setWindowTitle(QStringLiteral("Talonix_V1_6"));
    setWindowIcon(QIcon(QStringLiteral(":/talonix/talonix.png")));
    setStyleSheet(estilo::janela);
    resize(900, 600);
    setup_ui();
}

void MainWindow::setup_ui()
{
    // The widgets below are created without a parent. They pass to `central` through its layout,
    // and setCentralWidget hands `central` to the window, which deletes them all.
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);

    // Alt and the underlined letter reach every field and button; a label
    // names its field for screen readers too.
    auto* grelha = new QGridLayout;
    mes = com_nome(new QLineEdit, "mes");
    ano = com_nome(new QLineEdit, "ano");
    btn_sel = com_nome(new QPushButton(QStringLiteral("&Selecionar PDFs")), "btn_sel");
    grelha->addWidget(rotulo_para(QStringLiteral("&Mês:"), mes), 0, 0);
    grelha->addWidget(mes, 0, 1);
    grelha->addWidget(rotulo_para(QStringLiteral("&Ano:"), ano), 0, 2);
    grelha->addWidget(ano, 0, 3);
    grelha->addWidget(btn_sel, 0, 4);
    layout->addLayout(grelha);

    lista = com_nome(new QListWidget, "lista");
    lista->setAccessibleName(QStringLiteral("Recibos escolhidos"));
    // The stretch of 1 gives the list all the spare height when the window grows.
    layout->addWidget(lista, 1);

    auto* botoes = new QHBoxLayout;
    btn_enviar = com_nome(new QPushButton(QStringLiteral("&Enviar Emails")), "btn_enviar");
    btn_enviar->setStyleSheet(estilo::botao_verde);
    btn_conf = com_nome(new QPushButton(QStringLiteral("&Definições")), "btn_conf");
    btn_conf->setStyleSheet(estilo::botao_azul);
    // Outside a dialog a button answers only Space; Return on the focused
    // one presses it too.
    for (QPushButton* botao : { btn_sel, btn_enviar, btn_conf }) {
        botao->setAutoDefault(true);
    }
    botoes->addWidget(btn_enviar);
    botoes->addWidget(btn_conf);
    layout->addLayout(botoes);

    progress = com_nome(new QProgressBar, "progress");
    // With this range a value is also the percentage shown; iniciar_envio connects the engine's
    // progress signal straight to setValue, so the engine must report 0 to 100.
    progress->setRange(0, 100);
    progress->setValue(0);
    progress->setFormat(QStringLiteral("%p%"));
    progress->setStyleSheet(estilo::barra_progresso);
    progress->setAccessibleName(QStringLiteral("Progresso do envio"));
    layout->addWidget(progress);

    // The footer is a plain char string with characters outside ASCII, so it has to be decoded as
    // UTF-8.
    auto* rodape = com_nome(new QLabel(QString::fromUtf8(texto_rodape)), "rodape");
    rodape->setAlignment(Qt::AlignCenter);
    rodape->setStyleSheet(estilo::rodape);
    layout->addWidget(rodape);

    setCentralWidget(central);
    // Made now, so that the window does not change its layout when a run
    // first writes to it.
    statusBar();
    auto* menu_ajuda = com_nome(menuBar()->addMenu(QStringLiteral("Ajuda")), "menu_ajuda");
    auto* acao_guia = menu_ajuda->addAction(QStringLiteral("Guia do Talonix"), this, &MainWindow::mostrar_ajuda);
    acao_guia->setShortcut(QKeySequence::HelpContents);
    preparar_lista();

    connect(btn_sel, &QPushButton::clicked, this, &MainWindow::selecionar_pdfs);
    connect(btn_conf, &QPushButton::clicked, this, &MainWindow::abrir_definicoes);
    // During a run the same button reads "Parar".
    connect(btn_enviar, &QPushButton::clicked, this, [this] { a_enviar() ? parar_envio() : enviar_todos(); });
}

void MainWindow::selecionar_pdfs()
{
    const QStringList escolha = dialogos::escolher_pdfs(this);
    if (escolha.isEmpty()) {
        return;
    }
    // New items carry none of the data roles, so marks from an earlier run go with the old ones.
    // mostrar_em_curso disables this button during a run, because the engine reports files by
    // their row in the list.
    lista->clear();
    lista->addItems(escolha);
}

// Also called by lote_verificado when the account settings fail its checks. That attempt to send
// ends there even if the dialog is accepted, and the user has to press the button again.
void MainWindow::abrir_definicoes()
{
    DefinicoesDialog dialogo(config, this);
    if (dialogo.exec() == QDialog::Accepted) {
        config = carregar_config().config;
        // Has to follow the assignment, so that whatever it takes from `config` is already the new
        // settings.
        atualizar_contexto_revisao();
    }
}

void MainWindow::mostrar_ajuda()
{
    // Created at the first request and then kept: closing a QDialog only hides it, so the pointer
    // stays valid and later calls show the same window again. As a child of this window it is
    // deleted with it.
    if (ajuda_ == nullptr) {
        ajuda_ = new JanelaAjuda(this);
    }
    // show() does not block, unlike exec(), so the guide can stay open while the clerk works. The
    // two calls after it bring forward a guide that is already open behind other windows.
    ajuda_->show();
    ajuda_->raise();
    ajuda_->activateWindow();
}

// Can run more than once, for instance when the window is restored after being minimised. Each
// stored problem is therefore cleared as soon as its text is built, and is told a single time.
void MainWindow::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    QStringList avisos;
    if (pasta_sem_escrita_) {
        // Both values go into one arg() call, which fills the markers in a single pass; with
        // chained calls, a folder name containing "%2" would be taken for a marker.
        avisos << QStringLiteral("Não é possível escrever na pasta de trabalho:\n%1\n(%2)\n\n"
                                 "O Talonix guarda nesta pasta as definições, a chave da senha e o registo dos "
                                 "envios; sem poder escrever nela, não guarda as definições nem envia recibos.\n"
                                 "Feche o Talonix e abra-o pelo atalho «Talonix» do menu Iniciar, ou a partir de "
                                 "uma pasta sua onde possa escrever.")
                      .arg(QDir::toNativeSeparators(QDir::currentPath()), *pasta_sem_escrita_);
        pasta_sem_escrita_.reset();
    }
    if (!erro_ao_carregar_.isEmpty()) {
        avisos << QStringLiteral("Não foi possível ler o ficheiro config.json: %1\n"
                                 "As definições não foram carregadas.")
                      .arg(erro_ao_carregar_);
        erro_ao_carregar_.clear();
    }
    if (avisos.isEmpty()) {
        return;
    }
    // Queued, so that the warnings appear over a window that is already painted,
    // one after the other.
    QTimer::singleShot(0, this, [this, avisos] {
        // Works on the lambda's own copy of the texts, since by now showEvent has returned and
        // both members are cleared.
        for (const QString& texto : avisos) {
            dialogos::avisar(this, QStringLiteral("Aviso"), texto);
        }
    });
}

} // namespace talonix
