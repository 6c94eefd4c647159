/*
 * Keeps what is known about a payslip in its list item's data roles and paints it as a two-line
 * row. The marcar_ functions write the roles, estado and revisto read them back from the item, and
 * Delegado reads them through the model index, so the painting code holds no state of its own. On
 * both lines the right-aligned marks are drawn first, because each one narrows the space left for
 * the text before it. The marca overloads are the single source of symbol, word and colour.
 */
#include "app/lista_recibos.h"

#include "gui/estilo.h"

#include <QDir>
#include <QFileInfo>
#include <QListWidgetItem>
#include <QPainter>

namespace talonix::recibos {
namespace {

constexpr int margem = 8;
constexpr int margem_vertical = 4;
constexpr int entre_linhas = 2;
constexpr int espaco = 14;

QString texto(const Marca& m) { return m.simbolo + u' ' + m.texto; }

// Draws `m` so that it ends at `direita` on `linha`; returns the right edge
// left for what comes before it.
int desenhar_a_direita(QPainter& pintor, const QRect& linha, int direita, const Marca& m)
{
    // Measured with the painter's current font, so the caller must set the font first. With
    // `direita` 400 and a mark 60 pixels wide, the text covers 340 to 400 and 326 is returned,
    // which leaves the 14-pixel gap.
    const QString t = texto(m);
    const int largura = pintor.fontMetrics().horizontalAdvance(t);
    pintor.setPen(m.cor);
    pintor.drawText(QRect(direita - largura, linha.top(), largura, linha.height()), Qt::AlignVCenter, t);
    return direita - largura - espaco;
}

void desenhar_a_esquerda(QPainter& pintor, const QRect& linha, const QColor& cor, const QString& t)
{
    pintor.setPen(cor);
    pintor.drawText(linha, Qt::AlignVCenter | Qt::AlignLeft, t);
}

void desenhar_fundo(QPainter& pintor, const QStyleOptionViewItem& opcao)
{
    const bool selecionado = opcao.state.testFlag(QStyle::State_Selected);
    pintor.fillRect(opcao.rect, selecionado ? estilo::fundo_selecionado : estilo::fundo);
    if (selecionado) {
        // The strip at the left edge marks the selection by shape as well as by background colour.
        pintor.fillRect(QRect(opcao.rect.topLeft(), QSize(3, opcao.rect.height())), estilo::acento);
    }
    if (opcao.state.testFlag(QStyle::State_HasFocus)) {
        pintor.setPen(QPen(estilo::acento, 1, Qt::DotLine));
        // An outline one pixel wide extends one pixel past the rectangle's width and height, so
        // without the -1 it would spill over the row's right and bottom edges.
        pintor.drawRect(opcao.rect.adjusted(0, 0, -1, -1));
    }
}

// The file's name, then its folder elided in the middle, then the outcome.
void desenhar_ficheiro(QPainter& pintor, const QRect& linha, const QModelIndex& indice, const QFont& fonte)
{
    int direita = linha.right();
    // An item no run has touched has no such role, and its empty QVariant converts to 0. That is
    // Estado::Nenhum, which must therefore stay the first enumerator; estado() relies on this too.
    const auto resultado = static_cast<Estado>(indice.data(Resultado).toInt());
    if (resultado != Estado::Nenhum) {
        direita = desenhar_a_direita(pintor, linha, direita, marca(resultado));
    }
    const QFileInfo info(indice.data(Qt::DisplayRole).toString());
    QFont negrito = fonte;
    negrito.setBold(true);
    // Set before measuring, since fontMetrics() follows the painter's font: the name is wider in
    // bold, and its width decides where the folder starts.
    pintor.setFont(negrito);
    const QString nome = pintor.fontMetrics().elidedText(info.fileName(), Qt::ElideMiddle, direita - linha.left());
    desenhar_a_esquerda(pintor, linha, Qt::white, nome);
    const int depois_do_nome = linha.left() + pintor.fontMetrics().horizontalAdvance(nome) + espaco;
    // Back to the normal font for the folder and also for the second line, which desenhar_leitura
    // draws with the same painter.
    pintor.setFont(fonte);
    const QString pasta = pintor.fontMetrics().elidedText(
        QDir::toNativeSeparators(info.path()), Qt::ElideMiddle, direita - depois_do_nome);
    // This rectangle still reaches the end of the line; it is the eliding above, up to `direita`,
    // that keeps the folder clear of the outcome mark.
    desenhar_a_esquerda(
        pintor, linha.adjusted(depois_do_nome - linha.left(), 0, 0, 0), estilo::texto_secundario, pasta);
}

// What the review read, then the flags.
void desenhar_leitura(QPainter& pintor, const QRect& linha, const QModelIndex& indice)
{
    const auto sinais = Sinais::fromInt(indice.data(SinaisRevisao).toUInt());
    int direita = linha.right();
    // The first flag in this list ends up furthest right. SemEndereco is not among them because it
    // is drawn below, in the address's place.
    for (const Sinal s : { Sinal::JaEnviado, Sinal::Remetente, Sinal::Repetido }) {
        if (sinais.testFlag(s)) {
            direita = desenhar_a_direita(pintor, linha, direita, marca(s));
        }
    }
    const QRect resto(linha.left(), linha.top(), direita - linha.left(), linha.height());
    // Tells "not read yet" from "read, but no address found"; the Email role is empty in both
    // cases.
    if (!indice.data(Lido).toBool()) {
        desenhar_a_esquerda(pintor, resto, estilo::texto_secundario, QStringLiteral("a ler…"));
        return;
    }
    const QString email = indice.data(Email).toString();
    if (email.isEmpty()) {
        const Marca m = marca(Sinal::SemEndereco);
        desenhar_a_esquerda(pintor, resto, m.cor, texto(m));
        return;
    }
    const QString nome = indice.data(NomeFunc).toString();
    const QString t = nome.isEmpty() ? email : email + QStringLiteral(" · ") + nome;
    // Cut from the right, so that a narrow row loses the employee's name before the address.
    desenhar_a_esquerda(pintor, resto, Qt::white, pintor.fontMetrics().elidedText(t, Qt::ElideRight, resto.width()));
}

} // namespace

Marca marca(Sinal sinal)
{
    switch (sinal) {
    case Sinal::SemEndereco:
        return { QStringLiteral("⚠"), nome_do_sinal(sinal), estilo::vermelho };
    case Sinal::Repetido:
        return { QStringLiteral("≡"), nome_do_sinal(sinal), estilo::amarelo };
    case Sinal::Remetente:
        return { QStringLiteral("↩"), nome_do_sinal(sinal), estilo::lilas };
    case Sinal::JaEnviado:
        return { QStringLiteral("↻"), nome_do_sinal(sinal), estilo::ciano };
    }
    return {};
}

Marca marca(Estado estado)
{
    switch (estado) {
    case Estado::Enviado:
        return { QStringLiteral("✓"), QStringLiteral("enviado"), estilo::verde };
    case Estado::Falhou:
        return { QStringLiteral("✗"), QStringLiteral("falhou"), estilo::vermelho };
    case Estado::NaoTentado:
        return { QStringLiteral("–"), QStringLiteral("não enviado"), estilo::cinzento };
    case Estado::Aceite:
        return { QStringLiteral("✉"), QStringLiteral("aceite (não reenviar)"), estilo::amarelo };
    case Estado::Nenhum:
        break;
    }
    return {};
}

void marcar_leitura(QListWidgetItem& item, const DadosPdf& dados)
{
    // A missing address is stored as an invalid QVariant, not as an empty string, because revisto
    // tests isValid() to decide whether there is one.
    item.setData(Email, dados.email ? QVariant(*dados.email) : QVariant());
    item.setData(NomeFunc, dados.nome_func);
    item.setData(Lido, true);
}

void marcar_resultado(QListWidgetItem& item, Estado e, const QString& t)
{
    item.setData(Resultado, static_cast<int>(e));
    // Must be stored before atualizar_dica, which reads it back. Clearing it for Nenhum returns
    // the tooltip to the bare path.
    item.setData(TextoResultado, e == Estado::Nenhum ? QVariant() : QVariant(t));
    atualizar_dica(item);
}

Estado estado(const QListWidgetItem& item) { return static_cast<Estado>(item.data(Resultado).toInt()); }

void atualizar_dica(QListWidgetItem& item)
{
    const QString resultado = item.data(TextoResultado).toString();
    item.setToolTip(resultado.isEmpty() ? item.text() : item.text() + u'\n' + resultado);
}

Revisto revisto(const QListWidgetItem& item)
{
    Revisto r { item.text(), item.data(Lido).toBool(), std::nullopt };
    // Without the role, r.email stays nullopt, so callers can tell no address from an empty one.
    if (const QVariant email = item.data(Email); email.isValid()) {
        r.email = email.toString();
    }
    return r;
}

// Draws the whole row without the base class, so font, colour or icon roles set on an item have no
// effect here. The painter is saved and restored because the helpers change its pen and font.
void Delegado::paint(QPainter* pintor, const QStyleOptionViewItem& opcao, const QModelIndex& indice) const
{
    pintor->save();
    desenhar_fundo(*pintor, opcao);
    const QRect area = opcao.rect.adjusted(margem, margem_vertical, -margem, -margem_vertical);
    const int altura = opcao.fontMetrics.height();
    const QRect primeira(area.left(), area.top(), area.width(), altura);
    desenhar_ficheiro(*pintor, primeira, indice, opcao.font);
    desenhar_leitura(*pintor, primeira.translated(0, altura + entre_linhas), indice);
    pintor->restore();
}

QSize Delegado::sizeHint(const QStyleOptionViewItem& opcao, const QModelIndex&) const
{
    // Must agree with the layout in paint. With a font 16 pixels high the row takes 2 * 16 + 2 + 2
    // * 4 = 42: the lines cover 4 to 20 and 22 to 38, with 4 left below.
    return { opcao.rect.width(), 2 * opcao.fontMetrics.height() + entre_linhas + 2 * margem_vertical };
}

} // namespace talonix::recibos
