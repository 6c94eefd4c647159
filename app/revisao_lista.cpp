/*
 * Keeps the review of the list moving through two timers and a background reader. Inserted rows
 * start `rever_`, which gathers the unread items and hands their paths to `revisao_`; each reading
 * returns through aplicar, and terminar announces the end once no item is left unread. Flags and
 * summary are not kept up piecemeal: atualizar computes them anew from the items, the context and
 * the record of sent files.
 */
#include "app/revisao_lista.h"

#include "app/lista_recibos.h"

#include <QLabel>
#include <QListWidget>

#include <algorithm>

namespace talonix {

RevisaoLista::RevisaoLista(QListWidget* lista, QLabel* resumo, QObject* parent)
    : QObject(parent)
    , lista_(lista)
    , resumo_(resumo)
{
    rever_.setSingleShot(true);
    // A zero interval fires once control is back in the event loop, so 200 rows added in one go
    // lead to a single review.
    rever_.setInterval(0);
    atualizar_.setSingleShot(true);
    atualizar_.setInterval(50);
    connect(&rever_, &QTimer::timeout, this, &RevisaoLista::rever_por_ler);
    connect(&atualizar_, &QTimer::timeout, this, &RevisaoLista::atualizar);
    connect(&revisao_, &Revisao::lido, this, &RevisaoLista::aplicar);
    connect(&revisao_, &Revisao::terminada, this, &RevisaoLista::terminar);
    const QAbstractItemModel* modelo = lista_->model();
    connect(modelo, &QAbstractItemModel::rowsInserted, this,
        [this](const QModelIndex&, int primeira, int ultima) { linhas_inseridas(primeira, ultima); });
    connect(modelo, &QAbstractItemModel::rowsRemoved, this, &RevisaoLista::agendar_atualizacao);
    connect(modelo, &QAbstractItemModel::modelReset, this, &RevisaoLista::agendar_atualizacao);
}

void RevisaoLista::definir_contexto(const QString& remetente, const QString& mes, const QString& ano)
{
    remetente_ = remetente;
    mes_ = mes;
    ano_ = ano;
    atualizar();
}

void RevisaoLista::registar_envio(const QString& ficheiro, const QString& mes, const QString& ano)
{
    // The record changes at once and avaliar sees it immediately; only the display waits for the
    // timer.
    enviados_.registar(ficheiro, mes, ano);
    agendar_atualizacao();
}

bool RevisaoLista::completa() const
{
    // An active `rever_` means that new rows have not been handed to the reader yet.
    if (rever_.isActive() || revisao_.a_ler()) {
        return false;
    }
    for (int i = 0; i < lista_->count(); ++i) {
        if (!lista_->item(i)->data(recibos::Lido).toBool()) {
            return false;
        }
    }
    return true;
}

bool RevisaoLista::Avaliacao::sinalizada() const
{
    return std::any_of(sinais.begin(), sinais.end(), [](Sinais s) { return bool(s); });
}

// Both lists follow the order of the rows, which atualizar relies on when it looks up a flag by
// row number.
RevisaoLista::Avaliacao RevisaoLista::avaliar(const QString& remetente, const QString& mes, const QString& ano) const
{
    Avaliacao a;
    for (int i = 0; i < lista_->count(); ++i) {
        a.revistos << recibos::revisto(*lista_->item(i));
    }
    a.sinais = sinalizar(
        a.revistos, remetente, [&](const QString& ficheiro) { return enviados_.contem(ficheiro, mes, ano); });
    a.contagem = contar(a.revistos, a.sinais);
    return a;
}

void RevisaoLista::linhas_inseridas(int primeira, int ultima)
{
    for (int i = primeira; i <= ultima; ++i) {
        recibos::atualizar_dica(*lista_->item(i));
    }
    rever_.start();
    agendar_atualizacao();
}

void RevisaoLista::rever_por_ler()
{
    // Items still waiting from an earlier review are not lost: they are unread, so the loop
    // gathers them again.
    por_ler_.clear();
    QStringList ficheiros;
    for (int i = 0; i < lista_->count(); ++i) {
        const QListWidgetItem* item = lista_->item(i);
        if (item->data(recibos::Lido).toBool()) {
            continue;
        }
        // A path listed twice is read once, but each of its rows is stored, so aplicar marks both.
        // The check has to come before the insert.
        if (!por_ler_.contains(item->text())) {
            ficheiros << item->text();
        }
        por_ler_.insert(item->text(), QPersistentModelIndex(lista_->model()->index(i, 0)));
    }
    revisao_.rever(ficheiros);
}

void RevisaoLista::aplicar(const QString& ficheiro, const DadosPdf& dados)
{
    // Matched by path through indexes that follow their rows, so an item
    // removed or moved meanwhile never gets another file's reading.
    for (const QPersistentModelIndex& indice : por_ler_.values(ficheiro)) {
        if (QListWidgetItem* item = indice.isValid() ? lista_->item(indice.row()) : nullptr) {
            recibos::marcar_leitura(*item, dados);
        }
    }
    por_ler_.remove(ficheiro);
    agendar_atualizacao();
}

void RevisaoLista::terminar()
{
    atualizar();
    // Rows added during the reading leave this false; the signal then waits for the review that
    // covers them.
    if (completa()) {
        Q_EMIT concluida();
    }
}

void RevisaoLista::agendar_atualizacao()
{
    // A running timer is not restarted: readings arriving every 20 ms would otherwise put the
    // refresh off until they stopped.
    if (!atualizar_.isActive()) {
        atualizar_.start();
    }
}

void RevisaoLista::atualizar()
{
    atualizar_.stop();
    const Avaliacao a = avaliar(remetente_, mes_, ano_);
    for (int i = 0; i < lista_->count(); ++i) {
        QListWidgetItem* item = lista_->item(i);
        const int sinais = static_cast<int>(a.sinais[i].toInt());
        // An item without flags stored yet reads as 0, so only rows whose flags differ are
        // written.
        if (item->data(recibos::SinaisRevisao).toInt() != sinais) {
            item->setData(recibos::SinaisRevisao, sinais);
        }
    }
    const Contagem& c = a.contagem;
    // With 12 payslips, 7 with an address and 2 without, the label shows "9 de 12"; the empty list
    // is handled first, as 0 of 0 would pass for finished.
    const int lidos = c.com_endereco + c.sem_endereco;
    if (c.recibos == 0) {
        resumo_->clear();
    } else if (lidos < c.recibos) {
        resumo_->setText(QStringLiteral("A ler os recibos: %1 de %2…").arg(lidos).arg(c.recibos));
    } else {
        resumo_->setText(resumo_revisao(c));
    }
}

} // namespace talonix
