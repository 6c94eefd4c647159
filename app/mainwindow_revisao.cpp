// The main window's side of the review: the list's look and actions, the
// question before a batch with flagged files, and the outcome of each file of
// a run on its item.
#include "app/lista_recibos.h"
#include "app/mainwindow.h"
#include "app/revisao_lista.h"
#include "batch/motor_envio.h"
#include "gui/com_nome.h"
#include "gui/dialogos.h"
#include "gui/estilo.h"
#include "settings/chaves.h"

#include <QAction>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QStatusBar>

#include <algorithm>

namespace talonix {
namespace {

// The action belongs to the list, and an empty `teclas` leaves it without keys, as for the actions
// that only the context menu offers.
QAction* nova_acao(QListWidget* lista, const char* nome, const QString& texto, const QList<QKeySequence>& teclas)
{
    auto* acao = com_nome(new QAction(texto, lista), nome);
    acao->setShortcuts(teclas);
    // Keys act only while the list has the focus: Enter in a text field
    // must never open a payslip, nor Delete remove one.
    acao->setShortcutContext(Qt::WidgetShortcut);
    // Being a child of the list is not enough: a widget shortcut fires only for widgets the action
    // was added to.
    lista->addAction(acao);
    return acao;
}

// An item in state Aceite does not count, because the server already has it, nor does one in state
// Nenhum, which has no outcome yet.
bool por_reenviar(const QListWidgetItem& item)
{
    const recibos::Estado e = recibos::estado(item);
    return e == recibos::Estado::Falhou || e == recibos::Estado::NaoTentado;
}

bool algum_por_reenviar(const QListWidget& lista)
{
    for (int i = 0; i < lista.count(); ++i) {
        if (por_reenviar(*lista.item(i))) {
            return true;
        }
    }
    return false;
}

// The first line of `texto`, at most `maximo` characters, "…" where it was
// cut; a character outside the BMP is never cut in two.
QString inicio_do_texto(const QString& texto, qsizetype maximo)
{
    QString linha = texto.section(u'\n', 0, 0);
    // The second test catches a text with further lines: "abc\ndef" has a short first line, yet it
    // comes back as "abc…" to show that more follows.
    if (linha.size() <= maximo && linha.size() == texto.size()) {
        return linha;
    }
    // One place is kept for the "…": with a `maximo` of 160, a line of 200 characters keeps 159.
    qsizetype fim = std::min(linha.size(), maximo - 1);
    // If the first character dropped is the second half of a pair, its first half would stay
    // behind alone, so the cut moves back by one.
    if (fim < linha.size() && linha[fim].isLowSurrogate()) {
        --fim;
    }
    return linha.left(fim) + u'…';
}

} // namespace

void MainWindow::preparar_lista()
{
    // The view does not take ownership of a delegate, so the list is also given as its parent.
    lista->setItemDelegate(new recibos::Delegado(lista));
    lista->setSelectionMode(QAbstractItemView::ExtendedSelection);
    lista->setUniformItemSizes(true);
    // Every line is elided to the list's width.
    lista->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    lista->setContextMenuPolicy(Qt::CustomContextMenu);
    auto* resumo = com_nome(new QLabel, "resumo_revisao");
    // The status bar becomes the label's parent, which is why it was created without one.
    statusBar()->addWidget(resumo, 1);
    // It starts reading when rows are inserted, so it has to be connected before files are added;
    // items already there would not start a review by themselves.
    revisao_ = new RevisaoLista(lista, resumo, this);
    connect(revisao_, &RevisaoLista::concluida, this, &MainWindow::revisao_concluida);

    acao_abrir_ = nova_acao(lista, "acao_abrir", QStringLiteral("Abrir PDF"), { Qt::Key_Return, Qt::Key_Enter });
    acao_remover_ = nova_acao(lista, "acao_remover", QStringLiteral("Remover da lista"), { QKeySequence::Delete });
    acao_manter_ = nova_acao(lista, "acao_manter", QStringLiteral("Manter só os que falharam"), {});
    acao_teste_ = nova_acao(lista, "acao_teste", QStringLiteral("Enviar teste para mim"), {});
    connect(acao_abrir_, &QAction::triggered, this, &MainWindow::abrir_pdf);
    connect(acao_remover_, &QAction::triggered, this, &MainWindow::remover_da_lista);
    connect(acao_manter_, &QAction::triggered, this, &MainWindow::manter_falhados);
    connect(acao_teste_, &QAction::triggered, this, &MainWindow::enviar_teste);
    connect(lista, &QListWidget::itemDoubleClicked, this, &MainWindow::abrir_pdf);
    connect(lista, &QWidget::customContextMenuRequested, this, &MainWindow::mostrar_menu_lista);
    // The period decides which files count as already sent, so each edit of it recomputes the
    // flags.
    connect(mes, &QLineEdit::textChanged, this, &MainWindow::atualizar_contexto_revisao);
    connect(ano, &QLineEdit::textChanged, this, &MainWindow::atualizar_contexto_revisao);
    // The signals above report changes only, so the initial values are passed on by hand;
    // `revisao_` must exist by now.
    atualizar_contexto_revisao();
    ativar_acoes_lista(true);
}

void MainWindow::atualizar_contexto_revisao()
{
    revisao_->definir_contexto(valor(config, chaves::email_remetente), mes->text(), ano->text());
}

void MainWindow::revisao_concluida()
{
    // The signal also comes when a review ends with no batch waiting for it, and then there is
    // nothing to continue.
    if (motor_ || !lote_pendente_) {
        return;
    }
    // Taking the batch out of the member first means that a second signal finds none and cannot
    // start the same batch twice.
    const std::unique_ptr<Lote> lote = std::move(lote_pendente_);
    mostrar_em_curso(false);
    continuar_envio(std::move(*lote));
}

bool MainWindow::confirmar_destinatarios(const Lote& lote)
{
    // Sender and period come from the batch, not from the window's fields, which may have changed
    // since it was made; the files judged are those in the list.
    const auto avaliacao = revisao_->avaliar(valor(lote.config, chaves::email_remetente), lote.mes, lote.ano);
    const QStringList avisos
        = avisos_dos_modelos(valor(lote.config, chaves::assunto), valor(lote.config, chaves::corpo));
    // With no flagged file and no warning about the templates the answer is yes without a
    // question.
    return (!avaliacao.sinalizada() && avisos.isEmpty())
        || dialogos::perguntar(this, QStringLiteral("Rever envio"),
            texto_confirmacao(avaliacao.revistos, avaliacao.sinais, avaliacao.contagem, avisos),
            QStringLiteral("Enviar mesmo assim"), QStringLiteral("Cancelar"), dialogos::Botao::Nao);
}

// Runs once a file has its outcome, and needs `ultimo_envio_` to be set and `indice` to lie within
// its files.
void MainWindow::ficheiro_tratado(int indice, const QString&, bool ok, const QString& mensagem, bool aceite)
{
    recibo_em_curso_ = false;
    Envio& envio = *ultimo_envio_;
    // Stored before the return for tests, because informar_teste quotes it when the test failed.
    envio.ultimo_resultado = mensagem;
    // A test changes neither the record of sent files nor the item's state.
    if (envio.teste_para) {
        return;
    }
    const QString& ficheiro = envio.ficheiros.at(indice);
    // A payslip the server accepted has gone, whatever came after.
    if (ok || aceite) {
        revisao_->registar_envio(ficheiro, envio.mes, envio.ano);
    }
    // `ok` wins over `aceite`. With `ok` false and `aceite` true the state is Aceite: the file is
    // recorded as sent, is still listed by falhas_da_lista, and is not kept for another run by
    // manter_falhados.
    const recibos::Estado estado = ok ? recibos::Estado::Enviado
        : aceite                      ? recibos::Estado::Aceite
                                      : recibos::Estado::Falhou;
    // The list is locked during a run, but the path is what identifies it.
    if (QListWidgetItem* item = lista->item(indice); item && item->text() == ficheiro) {
        recibos::marcar_resultado(*item, estado, mensagem);
    }
}

// marcar_nao_tentados marks only items in state Nenhum, so outcomes left from an earlier run would
// hide files that this one did not reach.
void MainWindow::limpar_resultados()
{
    for (int i = 0; i < lista->count(); ++i) {
        recibos::marcar_resultado(*lista->item(i), recibos::Estado::Nenhum, {});
    }
}

void MainWindow::marcar_nao_tentados(const Resumo& resumo)
{
    if (!ultimo_envio_ || ultimo_envio_->teste_para) {
        return;
    }
    // Whatever ended the run early, a file it did not mark was not sent.
    const QString porque = resumo.fim == Resumo::Fim::LimiteAtingido
        ? QStringLiteral("Não enviado (limite de envio atingido)")
        : QStringLiteral("Não enviado (envio interrompido)");
    // In a batch of five that stopped after two, rows 0 and 1 have their outcome and rows 2 to 4
    // become NaoTentado. For a row beyond the batch, value(i) gives a null string where at(i)
    // would assert.
    for (int i = 0; i < lista->count(); ++i) {
        QListWidgetItem& item = *lista->item(i);
        if (item.text() == ultimo_envio_->ficheiros.value(i) && recibos::estado(item) == recibos::Estado::Nenhum) {
            recibos::marcar_resultado(item, recibos::Estado::NaoTentado, porque);
        }
    }
}

// Needs `ultimo_envio_` to be set; rows whose path is not the one the batch had at that position
// are left out.
QStringList MainWindow::falhas_da_lista() const
{
    constexpr int linhas_no_resumo = 10;
    // A server's reply can run to many lines and hundreds of characters; the
    // log and the item's tooltip keep all of it.
    constexpr qsizetype motivo_no_resumo = 160;
    QStringList linhas;
    int restantes = 0;
    for (int i = 0; i < lista->count(); ++i) {
        const QListWidgetItem& item = *lista->item(i);
        const recibos::Estado e = recibos::estado(item);
        if (item.text() != ultimo_envio_->ficheiros.value(i)
            || (e != recibos::Estado::Falhou && e != recibos::Estado::NaoTentado && e != recibos::Estado::Aceite)) {
            continue;
        }
        // The first ten in list order get a line and the others are only counted: 13 matches give
        // ten lines and "… e mais 3".
        if (linhas.size() == linhas_no_resumo) {
            ++restantes;
            continue;
        }
        // Cut short, its outcome text could lose the words that matter most
        // there: that it must not go again.
        const QString motivo = e == recibos::Estado::Aceite
            ? QStringLiteral("aceite pelo servidor antes de a ligação falhar: não o envie de novo")
            : inicio_do_texto(item.data(recibos::TextoResultado).toString(), motivo_no_resumo);
        linhas << nome_abreviado(item.text()) + QStringLiteral(" — ") + motivo;
    }
    if (restantes > 0) {
        linhas << QStringLiteral("… e mais %1").arg(restantes);
    }
    return linhas;
}

// Returns true once it has told the user. False means that this was no test, or that it ended
// without an outcome for its one file, and the caller still has to report the run.
bool MainWindow::informar_teste(const Resumo& resumo)
{
    if (!ultimo_envio_ || !ultimo_envio_->teste_para || resumo.enviados + resumo.falhados != 1) {
        return false;
    }
    const QString& para = *ultimo_envio_->teste_para;
    if (resumo.enviados == 1) {
        dialogos::informar(this, QStringLiteral("Envio de teste"),
            QStringLiteral("Recibo de teste enviado para %1.\n"
                           "Confira o assunto, o texto e o anexo na sua caixa de correio.")
                .arg(para));
    } else {
        // Both values go into one arg() call, so a "%1" inside the server's message is not taken
        // for a placeholder.
        dialogos::avisar(this, QStringLiteral("Erro"),
            QStringLiteral("O envio de teste para %1 falhou: %2").arg(para, ultimo_envio_->ultimo_resultado));
    }
    return true;
}

void MainWindow::ativar_acoes_lista(bool ativas)
{
    acao_abrir_->setEnabled(ativas);
    acao_remover_->setEnabled(ativas);
    acao_teste_->setEnabled(ativas);
    // Stays off without an item to send again, since manter_falhados would then do nothing.
    acao_manter_->setEnabled(ativas && algum_por_reenviar(*lista));
}

void MainWindow::mostrar_menu_lista(const QPoint& posicao)
{
    QListWidgetItem* item = lista->itemAt(posicao);
    // An item already selected is left as it is, so that a menu opened on a selection of several
    // can remove them all.
    if (item && !item->isSelected()) {
        lista->setCurrentItem(item);
    }
    // From the keyboard's menu key the menu opens at the current item.
    QListWidgetItem* alvo = item ? item : lista->currentItem();
    const QPoint onde = item || !alvo ? posicao : lista->visualItemRect(alvo).center();
    ativar_acoes_lista(!a_enviar());
    // Without a target the actions that need an item go off; `acao_manter_` works on the whole
    // list and keeps its state.
    if (!alvo) {
        for (QAction* acao : { acao_abrir_, acao_remover_, acao_teste_ }) {
            acao->setEnabled(false);
        }
    }
    QMenu menu(this);
    menu.setStyleSheet(estilo::menu);
    menu.addActions({ acao_abrir_, acao_remover_ });
    menu.addSeparator();
    menu.addAction(acao_manter_);
    menu.addSeparator();
    menu.addAction(acao_teste_);
    menu.exec(lista->viewport()->mapToGlobal(onde));
    // The keys use these same actions, so any switched off for this menu would stay dead
    // afterwards. The state is asked again because events are handled while the menu is open.
    ativar_acoes_lista(!a_enviar());
}

void MainWindow::abrir_pdf()
{
    const QListWidgetItem* item = lista->currentItem();
    // A double click comes here directly, so disabling the action alone would not stop it during a
    // run.
    if (!item || a_enviar()) {
        return;
    }
    const QString ficheiro = item->text();
    if (!QFileInfo::exists(ficheiro)) {
        dialogos::avisar(this, QStringLiteral("Erro"), QStringLiteral("O ficheiro não foi encontrado:\n") + ficheiro);
    } else if (!dialogos::abrir_ficheiro(ficheiro)) {
        dialogos::avisar(
            this, QStringLiteral("Erro"), QStringLiteral("Não há nenhum programa para abrir o ficheiro:\n") + ficheiro);
    }
}

void MainWindow::remover_da_lista()
{
    if (!a_enviar()) {
        // selectedItems() returns its own list, and deleting an item also takes it out of the
        // widget.
        qDeleteAll(lista->selectedItems());
    }
}

void MainWindow::manter_falhados()
{
    // A list with nothing left to send is kept whole, never emptied.
    if (a_enviar() || !algum_por_reenviar(*lista)) {
        return;
    }
    // Going from the end keeps the rows still to be visited in place when one is taken out.
    // takeItem() hands the item over, so it is deleted here.
    for (int i = lista->count() - 1; i >= 0; --i) {
        if (!por_reenviar(*lista->item(i))) {
            delete lista->takeItem(i);
        }
    }
    ativar_acoes_lista(true);
}

void MainWindow::enviar_teste()
{
    const QListWidgetItem* item = lista->currentItem();
    if (!item || a_enviar()) {
        return;
    }
    const QString ficheiro = item->text();
    std::optional<Lote> lote = lote_verificado();
    if (!lote || !log_pronto()) {
        return;
    }
    // The batch is cut down to the current file, and `teste_para` is what makes the methods above
    // treat the run as a test.
    lote->ficheiros = QStringList { ficheiro };
    lote->teste_para = valor(config, chaves::email_remetente).trimmed();
    iniciar_envio(std::move(*lote));
}

} // namespace talonix
