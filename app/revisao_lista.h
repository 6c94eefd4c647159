#pragma once

#include "batch/revisao.h"
#include "batch/sinais.h"

#include <QHash>
#include <QObject>
#include <QPersistentModelIndex>
#include <QTimer>

class QLabel;
class QListWidget;

namespace talonix {

// Keeps the main window's list reviewed: each file added to it is read in the
// background, its item shows what was found and how it is flagged, and a label
// in the status bar sums the list up. The run never relies on this reading; it
// reads every file again itself.
class RevisaoLista : public QObject {
    Q_OBJECT

public:
    RevisaoLista(QListWidget* lista, QLabel* resumo, QObject* parent = nullptr);

    // What the flags are checked against: the account's sender address and the
    // period typed in the window.
    void definir_contexto(const QString& remetente, const QString& mes, const QString& ano);
    // Shown within a moment; atualizar() shows it now.
    void registar_envio(const QString& ficheiro, const QString& mes, const QString& ano);
    // The items' flags and the summary, as of now.
    void atualizar();

    // Every listed file has been read and the flags are up to date.
    bool completa() const;

    struct Avaliacao {
        QList<Revisto> revistos;
        QList<Sinais> sinais;
        Contagem contagem;
        bool sinalizada() const;
    };
    // The list's flags against the given sender and period, as of now.
    Avaliacao avaliar(const QString& remetente, const QString& mes, const QString& ano) const;

Q_SIGNALS:
    // The review of the whole list has just finished.
    void concluida();

private:
    void linhas_inseridas(int primeira, int ultima);
    void rever_por_ler();
    void aplicar(const QString& ficheiro, const DadosPdf& dados);
    void terminar();
    void agendar_atualizacao();

    QListWidget* lista_;
    QLabel* resumo_;
    Revisao revisao_;
    RegistoEnviados enviados_;
    QString remetente_;
    QString mes_;
    QString ano_;
    // The items of the review under way that wait for their file's reading.
    QMultiHash<QString, QPersistentModelIndex> por_ler_;
    // Items are often added one at a time: one review for all of them.
    QTimer rever_;
    // Readings arrive faster than the list is worth repainting.
    QTimer atualizar_;
};

} // namespace talonix
