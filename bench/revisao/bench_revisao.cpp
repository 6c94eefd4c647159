// The review of a chosen list: 1000 distinct one-page payslips read in the
// background (a) by the reader on its own, beside the same files read one
// after another on one thread, and (b) through a shown main window, from the
// choice of files to the summary in the status bar, with the longest time the
// GUI thread went without its 10 ms timer. Build in Release for figures.
// Optional argument: the number of payslips (default 1000).

#include "app/mainwindow.h"
#include "app/revisao_lista.h"
#include "batch/extracao.h"
#include "batch/revisao.h"
#include "gui/dialogos.h"
#include "support/apoio.h"
#include "support/pdf.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QWindow>

#include <cstdio>

using namespace talonix;

namespace {

QStringList desenhar(const QDir& pasta, int n)
{
    QStringList caminhos;
    for (int i = 1; i <= n; ++i) {
        const QString caminho = pasta.filePath(QStringLiteral("recibo%1.pdf").arg(i));
        if (!teste::escrever_pdf(caminho, { teste::recibo_exemplo(i) })) {
            return {};
        }
        caminhos << caminho;
    }
    return caminhos;
}

double segundos(qint64 ns) { return double(ns) / 1e9; }

void em_sequencia(const QStringList& ficheiros)
{
    QElapsedTimer relogio;
    relogio.start();
    int com_endereco = 0;
    for (const QString& f : ficheiros) {
        com_endereco += extrair_dados_pdf(f).email ? 1 : 0;
    }
    std::printf(
        "one thread, one after another: %.2f s (%d with address)\n", segundos(relogio.nsecsElapsed()), com_endereco);
}

void pelo_leitor(const QStringList& ficheiros)
{
    Revisao revisao;
    int lidos = 0;
    bool terminada = false;
    QObject::connect(&revisao, &Revisao::lido, [&] { ++lidos; });
    QObject::connect(&revisao, &Revisao::terminada, [&] { terminada = true; });
    QElapsedTimer relogio;
    relogio.start();
    revisao.rever(ficheiros);
    teste::esperar_em_laco([&] { return terminada; }, 1);
    std::printf("Revisao, %d threads: %.2f s (%d reported)\n", QThread::idealThreadCount(),
        segundos(relogio.nsecsElapsed()), lidos);
}

void pela_janela(const QStringList& ficheiros)
{
    dialogos::Simulacao simulacao;
    MainWindow janela;
    janela.show();
    teste::esperar_em_laco([&] { return janela.windowHandle() && janela.windowHandle()->isExposed(); }, 1);
    const auto* revisao = janela.findChild<RevisaoLista*>();

    QElapsedTimer relogio;
    qint64 ultimo = 0;
    qint64 maior = 0;
    QTimer tique;
    QObject::connect(&tique, &QTimer::timeout, [&] {
        maior = std::max(maior, relogio.elapsed() - ultimo);
        ultimo = relogio.elapsed();
    });
    simulacao.responder_ficheiros(ficheiros);
    relogio.start();
    tique.start(10);
    janela.selecionar_pdfs();
    teste::esperar_em_laco([&] { return revisao->completa(); }, 1);
    const double total = segundos(relogio.nsecsElapsed());
    maior = std::max(maior, relogio.elapsed() - ultimo);
    std::printf("main window, choice to summary: %.2f s, longest gap between GUI timer ticks %lld ms\n", total,
        static_cast<long long>(maior));
    std::printf("  status bar: %s\n", qPrintable(janela.findChild<QLabel*>(QStringLiteral("resumo_revisao"))->text()));
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    teste::usar_leitor_do_build();
    const int n = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 1000;
    QTemporaryDir temporario;
    const QStringList ficheiros = desenhar(QDir(temporario.path()), n);
    if (ficheiros.isEmpty()) {
        std::fprintf(stderr, "could not draw the payslips\n");
        return 1;
    }
    std::printf("%d one-page payslips\n", n);
    em_sequencia(ficheiros);
    for (int vez = 0; vez < 2; ++vez) {
        pelo_leitor(ficheiros);
        pela_janela(ficheiros);
    }
    return 0;
}
