#pragma once

#include "gui/dialogos.h"

#include <QString>
#include <QStringList>

#include <functional>

// What the batch benchmark's modes share. The code builds against this
// checkout and against an older one (comparar.sh), so it uses only what both
// have: MainWindow's widgets and enviar_todos, and dialogos::Simulacao.
namespace talonix::bench {

inline const QString remetente = QStringLiteral("rh@empresa.pt");
inline const QString senha = QStringLiteral("segredo");

// recibo<n>.pdf in the working directory.
QString recibo(int n);
// Draws recibo1.pdf ... recibo<n>.pdf, each with its own address.
bool desenhar_recibos(int n);

// Saves the account on 127.0.0.1:`porta` as the user would, through the
// settings dialog; the port also stands for 587, so delivery goes straight to
// STARTTLS.
void guardar_definicoes(int porta);

struct Corrida {
    qint64 ns = 0;
    // The last message the run showed ("Enviados: ..." when it completed).
    QString resumo;
    int progresso = 0;
};

// Gives a fresh window recibo1.pdf ... recibo<n>.pdf, presses "Enviar Emails"
// as the user does and runs the event loop until the run has shown its last
// message, timing it from the press. Whether the run blocks the caller or
// goes on behind the window, the figure covers the whole run. `ao_comecar`
// runs just before the press.
Corrida correr_pela_janela(
    dialogos::Simulacao& simulacao, int n, bool mostrar, const std::function<void()>& ao_comecar = {});

// bench_lote janela <port> <CA file> <mail directory> <files>
int modo_janela(const QStringList& argumentos);
// bench_lote pausas
int modo_pausas();

} // namespace talonix::bench
