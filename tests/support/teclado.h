#pragma once

// What the keyboard and screen readers get from a window: a label's or
// button's text as shown, the access keys of its labels and buttons, and the
// editable widgets that a screen reader could not name.

#include <QAbstractButton>
#include <QAccessible>
#include <QKeySequence>
#include <QLabel>
#include <QMap>
#include <QStringList>
#include <QWidget>

#include <functional>

namespace talonix::teste {

// `texto` as shown: without the '&' that marks its access key ("&&" shows as
// one '&').
inline QString sem_atalho(const QString& texto)
{
    QString mostrado;
    for (qsizetype i = 0; i < texto.size(); ++i) {
        if (texto[i] == u'&' && i + 1 < texto.size()) {
            ++i;
        }
        mostrado += texto[i];
    }
    return mostrado;
}

inline QString nome_de(const QObject* objeto)
{
    return objeto->objectName().isEmpty() ? QString::fromLatin1(objeto->metaObject()->className())
                                          : objeto->objectName();
}

// What is wrong with the access keys of the labels with a buddy and of the
// buttons that `janela` shows: "sem atalho: <widget>" for one without, "Alt+X:
// <widget>, <widget>" for a key that two share. Empty when all is well.
inline QStringList problemas_de_atalhos(const QWidget& janela)
{
    QStringList problemas;
    QMap<QString, QStringList> por_tecla;
    for (const QWidget* w : janela.findChildren<QWidget*>()) {
        const auto* rotulo = qobject_cast<const QLabel*>(w);
        const auto* botao = qobject_cast<const QAbstractButton*>(w);
        if (!w->isVisibleTo(&janela) || (!botao && !(rotulo && rotulo->buddy()))) {
            continue;
        }
        const QString texto = botao ? botao->text() : rotulo->text();
        const QString tecla = QKeySequence::mnemonic(texto).toString();
        if (tecla.isEmpty()) {
            problemas << QStringLiteral("sem atalho: ") + nome_de(w) + QStringLiteral(" «") + texto + u'»';
        } else {
            por_tecla[tecla] << nome_de(w) + QStringLiteral(" «") + sem_atalho(texto) + u'»';
        }
    }
    for (auto i = por_tecla.cbegin(); i != por_tecla.cend(); ++i) {
        if (i.value().size() > 1) {
            problemas << i.key() + QStringLiteral(": ") + i.value().join(QStringLiteral(", "));
        }
    }
    return problemas;
}

// Every editable widget in the accessibility tree of `janela` (text fields,
// spin boxes, combo boxes), shown or not, by object name, with the name a
// screen reader reads for it.
inline QMap<QString, QString> nomes_acessiveis(QWidget* janela)
{
    QMap<QString, QString> nomes;
    const std::function<void(QAccessibleInterface*)> visitar = [&](QAccessibleInterface* no) {
        if (!no) {
            return;
        }
        const QAccessible::Role papel = no->role();
        if (papel == QAccessible::EditableText || papel == QAccessible::SpinBox || papel == QAccessible::ComboBox
            || no->state().editable) {
            nomes.insert(no->object() ? nome_de(no->object()) : QStringLiteral("?"), no->text(QAccessible::Name));
        }
        for (int i = 0; i < no->childCount(); ++i) {
            visitar(no->child(i));
        }
    };
    visitar(QAccessible::queryAccessibleInterface(janela));
    return nomes;
}

} // namespace talonix::teste
