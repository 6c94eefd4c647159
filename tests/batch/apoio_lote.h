#pragma once

#include "app/mainwindow.h"
#include "gui/dialogos.h"
#include "support/apoio_smtp.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace talonix {
class DefinicoesDialog;
}

// What the window tests of a batch run share: an account saved as the user
// saves it, and the send log read back.
namespace talonix::teste {

inline const QString remetente = QStringLiteral("rh@empresa.pt");
inline const QString senha = QStringLiteral("segredo-ç");

// Fills and saves the settings dialog as the user would: an account on
// 127.0.0.1:`porta`. The dialog tells "Guardado".
void guardar_definicoes(DefinicoesDialog& dialogo, int porta);

// Saves an account on 127.0.0.1:`porta` through the settings dialog (which
// tells "Guardado") and opens a window on it with " Março " and "2026" typed.
std::unique_ptr<MainWindow> janela_configurada(int porta);

// TesteSmtp for the window tests of a batch run: the product's own time-out
// (their servers may hold a reply for seconds), a fresh working directory for
// each test (dir_) and message boxes the test answers (simulacao_).
class TesteJanela : public TesteSmtp {
    Q_OBJECT

public:
    TesteJanela();

protected Q_SLOTS:
    void init();
    void cleanup();

protected:
    // teste::janela_configurada(porta), the boxes of its saving forgotten.
    std::unique_ptr<MainWindow> janela_configurada(int porta);

    std::unique_ptr<dialogos::Simulacao> simulacao_;
};

// Runs the event loop until the window's run has ended; false when it did
// not within a minute.
bool esperar_fim(const MainWindow& janela);

// Runs the event loop until every listed file has been read by the window's
// review and its flags are shown; false when that took over a minute.
bool esperar_revisao(const MainWindow& janela);

// Runs `acao` (queued, outside the status bar's own signal) when the status
// bar first shows a text that begins with `inicio`.
void quando_mostrar(MainWindow& janela, const QString& inicio, std::function<void()> acao);

// The log's data rows, each split into its five fields (the tests' texts hold
// no commas or quotes).
QList<QStringList> linhas_do_log();
QStringList coluna(const QList<QStringList>& linhas, int n);

// The last line of the summary of a run with a payslip failed or not sent:
// where the send log of the working directory is, in full.
QString linha_do_registo();

// How many of the lines the server received begin with `verbo`.
int contar(const QList<Registo>& registos, const QString& verbo);

// A file named .pdf that is no PDF, though it holds an address.
void escrever_sem_pdf(const QString& nome);

} // namespace talonix::teste
