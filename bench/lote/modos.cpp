// Two modes of the batch benchmark that comparar.sh runs with two builds:
// the per-file cost through the window against a server the script started,
// and the longest time the GUI thread goes without its timer while a slow
// server answers.
#include "app/mainwindow.h"
#include "bench/lote/lote.h"
#include "mail/smtp.h"
#include "settings/definicoesdialog.h"
#include "support/apoio.h"
#include "support/apoio_smtp.h"
#include "support/pdf.h"

#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdio>

namespace talonix::bench {
namespace {

// Counts what is in the mailbox now, whoever put it there, so modo_janela calls it before and
// after its run and uses the difference.
qsizetype recebidas(const QString& caixa)
{
    return QDir(caixa).entryList({ QStringLiteral("*.eml") }, QDir::Files).size();
}

} // namespace

// The path is resolved against the current directory at each call, so that directory must stay the
// same from drawing the files to sending them.
QString recibo(int n) { return QDir::current().filePath(QStringLiteral("recibo%1.pdf").arg(n)); }

void guardar_definicoes(int porta)
{
    smtp::parametros().porta_submissao = porta;
    // Starts from an empty configuration, so nothing saved earlier fills a field. The dialog is
    // never shown: its fields are set and guardar() is called directly.
    DefinicoesDialog dialogo(Config::object());
    dialogo.email->setText(remetente);
    dialogo.smtp->setText(QStringLiteral("127.0.0.1"));
    dialogo.porta->setValue(porta);
    dialogo.senha->setText(senha);
    dialogo.nome->setText(QStringLiteral("Recursos Humanos"));
    dialogo.assunto->setText(QStringLiteral("Recibo de vencimento {mes}/{ano} - {nome_func}"));
    dialogo.corpo->setPlainText(QStringLiteral("Olá {nome_func},\n\nSegue em anexo o recibo de {MES} de {ANO}.\n"));
    dialogo.guardar();
}

bool desenhar_recibos(int n)
{
    // Numbering starts at 1, as in correr_pela_janela. The first failed write ends the loop and
    // leaves the files already drawn in place.
    for (int i = 1; i <= n; ++i) {
        if (!teste::escrever_pdf(recibo(i), { teste::recibo_exemplo(i) })) {
            std::fprintf(stderr, "could not write recibo%d.pdf\n", i);
            return false;
        }
    }
    return true;
}

Corrida correr_pela_janela(dialogos::Simulacao& simulacao, int n, bool mostrar, const std::function<void()>& ao_comecar)
{
    MainWindow janela;
    janela.mes->setText(QStringLiteral("Março"));
    janela.ano->setText(QStringLiteral("2026"));
    for (int i = 1; i <= n; ++i) {
        janela.lista->addItem(recibo(i));
    }
    if (mostrar) {
        janela.show();
        static_cast<void>(QTest::qWaitForWindowExposed(&janela));
    }
    // The wait below ends at any message, so one kept from an earlier run with the same simulation
    // would stop the clock at once.
    simulacao.limpar();

    Corrida corrida;
    // An empty std::function throws when called, and the parameter defaults to empty.
    if (ao_comecar) {
        ao_comecar();
    }
    QElapsedTimer relogio;
    relogio.start();
    janela.btn_enviar->click();
    // If the click blocks until the run is over, the message is already there; otherwise this loop
    // lets the run advance. Either way back() below needs at least one message.
    teste::esperar_em_laco([&] { return !simulacao.mensagens().empty(); }, 2);
    corrida.ns = relogio.nsecsElapsed();
    corrida.resumo = simulacao.mensagens().back().texto;
    corrida.progresso = janela.progress->value();
    return corrida;
}

int modo_janela(const QStringList& argumentos)
{
    // main has already removed the program and mode names, leaving four arguments. Wrong usage
    // returns 2, a failed run 1.
    if (argumentos.size() != 4) {
        std::fprintf(stderr, "usage: bench_lote janela <port> <CA file> <mail directory> <files>\n");
        return 2;
    }
    const int porta = argumentos[0].toInt();
    const QString caixa = argumentos[2];
    const int n = argumentos[3].toInt();
    teste::confiar_na_autoridade(argumentos[1]);
    teste::DiretorioTemporario pasta;
    if (!desenhar_recibos(n)) {
        return 1;
    }
    dialogos::Simulacao simulacao;
    guardar_definicoes(porta);

    // With 30 messages already there and 10 files to send, 40 afterwards gives 10 arrivals.
    const qsizetype antes = recebidas(caixa);
    const Corrida corrida = correr_pela_janela(simulacao, n, false);
    const qsizetype chegadas = recebidas(caixa) - antes;
    if (corrida.resumo != QStringLiteral("Enviados: %1\nFalhados: 0").arg(n) || chegadas != n) {
        std::fprintf(stderr, "run of %d: \"%s\", %lld messages received\n", n, qPrintable(corrida.resumo),
            static_cast<long long>(chegadas));
        return 1;
    }
    // Standard output gets this number alone, in ms per file: 2.5e9 ns over 10 files prints
    // 250.000. Errors go to stderr.
    std::printf("%.3f\n", double(corrida.ns) / 1e6 / n);
    return 0;
}

int modo_pausas()
{
    teste::DiretorioTemporario pasta;
    const teste::AutoridadeTeste ca(pasta.caminho());
    if (!ca.valida()) {
        return 1;
    }
    ca.confiar();
    constexpr int n = 2;
    if (!desenhar_recibos(n)) {
        return 1;
    }
    // Every reply of the server comes a second late.
    teste::ServidorRoteiro servidor(ca, QJsonArray { QJsonObject { { "atrasos", QJsonObject { { "*", 1 } } } } });
    if (!servidor.pronto()) {
        std::fprintf(stderr, "%s\n", servidor.erros().constData());
        return 1;
    }
    dialogos::Simulacao simulacao;
    guardar_definicoes(servidor.porta());

    QElapsedTimer relogio;
    qint64 ultimo = 0;
    qint64 maior = 0;
    QTimer tique;
    QObject::connect(&tique, &QTimer::timeout, [&] {
        // Ticks at 10, 20 and 1520 ms leave 1500 here.
        maior = std::max(maior, relogio.elapsed() - ultimo);
        ultimo = relogio.elapsed();
    });
    // Clock and timer start together just before the press, so `ultimo` = 0 is the true start and
    // showing the window is not counted.
    const Corrida corrida = correr_pela_janela(simulacao, n, true, [&] {
        relogio.start();
        tique.start(10);
    });
    // Counts the stretch after the last tick. If the run blocked the event loop throughout, no
    // tick fired, `ultimo` is still 0 and the gap is the whole run.
    maior = std::max(maior, relogio.elapsed() - ultimo);
    if (corrida.resumo != QStringLiteral("Enviados: %1\nFalhados: 0").arg(n)) {
        std::fprintf(stderr, "run: \"%s\"\n", qPrintable(corrida.resumo));
        return 1;
    }
    std::printf("%d files, 1 s per reply: run %.1f s, longest gap between 10 ms GUI timer ticks %lld ms\n", n,
        double(corrida.ns) / 1e9, static_cast<long long>(maior));
    return 0;
}

} // namespace talonix::bench
