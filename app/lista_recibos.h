#pragma once

#include "batch/extracao.h"
#include "batch/sinais.h"

#include <QColor>
#include <QStyledItemDelegate>

class QListWidgetItem;

// How the main window's list shows a payslip. An item's text stays the file's
// full path (the run reads it); what the review and the run found about the
// file travels in the item's data roles, and the delegate draws it.
namespace talonix::recibos {

enum Papel : int {
    Lido = Qt::UserRole, // bool: the review has read the file
    Email, // QString, null when none was found
    NomeFunc, // QString
    SinaisRevisao, // int: talonix::Sinais
    Resultado, // int: recibos::Estado of the last run
    TextoResultado, // QString: that run's outcome text
};

// Aceite: failed after the server had accepted the message, so not to be sent
// again.
enum class Estado { Nenhum, Enviado, Falhou, NaoTentado, Aceite };

// How a flag or an outcome looks: a symbol and a word, in a colour readable
// on the list's background, so that colour is never the only sign.
struct Marca {
    QString simbolo;
    QString texto;
    QColor cor;
};

Marca marca(Sinal sinal);
Marca marca(Estado estado);

// What the review found in the item's file.
void marcar_leitura(QListWidgetItem& item, const DadosPdf& dados);
// The outcome of the item's file in a run; Estado::Nenhum clears it.
void marcar_resultado(QListWidgetItem& item, Estado estado, const QString& texto);
Estado estado(const QListWidgetItem& item);
// The full path, and the outcome text under it once a run handled the file.
void atualizar_dica(QListWidgetItem& item);

Revisto revisto(const QListWidgetItem& item);

// Two lines per file: its name, the folder elided in the middle and the run's
// outcome; then the address and the employee's name (or "sem endereço") and
// the flags.
class Delegado : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* pintor, const QStyleOptionViewItem& opcao, const QModelIndex& indice) const override;
    QSize sizeHint(const QStyleOptionViewItem& opcao, const QModelIndex& indice) const override;
};

} // namespace talonix::recibos
