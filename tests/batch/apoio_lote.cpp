/*
 * Drives the main window and the settings dialog for tests of a batch run, and reads back what the
 * run left in the log file and in the lines the server received. An account is saved through the
 * dialog before the window is created; a test then starts its work and waits with esperar_fim or
 * esperar_revisao, which keep the event loop running meanwhile. TesteJanela surrounds each test
 * with a Simulacao, created after the base's init and destroyed before the base's cleanup.
 */
#include "batch/apoio_lote.h"

#include "app/revisao_lista.h"

#include "batch/log_envios.h"
#include "settings/definicoesdialog.h"
#include "support/apoio.h"

#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QStatusBar>
#include <QTest>
#include <QTimer>

#include <algorithm>

namespace talonix::teste {

void guardar_definicoes(DefinicoesDialog& dialogo, int porta)
{
    dialogo.email->setText(remetente);
    dialogo.smtp->setText(QStringLiteral("127.0.0.1"));
    dialogo.porta->setValue(porta);
    dialogo.senha->setText(senha);
    dialogo.nome->setText(QStringLiteral("Empresa Exemplo, Lda"));
    dialogo.assunto->setText(QStringLiteral("Recibo {mes}/{ano} - {nome_func}"));
    dialogo.corpo->setPlainText(QStringLiteral("Olá {nome_func},\nsegue o recibo de {MES} de {ANO}."));
    dialogo.guardar();
}

std::unique_ptr<MainWindow> janela_configurada(int porta)
{
    DefinicoesDialog dialogo(Config::object());
    guardar_definicoes(dialogo, porta);
    auto janela = std::make_unique<MainWindow>();
    janela->mes->setText(QStringLiteral(" Março "));
    janela->ano->setText(QStringLiteral("2026"));
    return janela;
}

TesteJanela::TesteJanela()
    : TesteSmtp(smtp::Parametros {}.tempo_limite_ms, Pasta::PorTeste)
{
}

void TesteJanela::init()
{
    TesteSmtp::init();
    simulacao_ = std::make_unique<dialogos::Simulacao>();
}

void TesteJanela::cleanup()
{
    simulacao_.reset();
    TesteSmtp::cleanup();
}

std::unique_ptr<MainWindow> TesteJanela::janela_configurada(int porta)
{
    // The teste:: qualifier picks the free function; without it the name would find this member,
    // which would call itself without end.
    auto janela = teste::janela_configurada(porta);
    simulacao_->limpar();
    return janela;
}

bool esperar_fim(const MainWindow& janela)
{
    return esperar_em_laco([&janela] { return !janela.a_enviar(); }, 20, 60000);
}

bool esperar_revisao(const MainWindow& janela)
{
    // A window that has no RevisaoLista child gives false at once, without waiting.
    const auto* revisao = janela.findChild<RevisaoLista*>();
    return revisao && QTest::qWaitFor([revisao] { return revisao->completa(); }, 60000);
}

void quando_mostrar(MainWindow& janela, const QString& inicio, std::function<void()> acao)
{
    // The connection lasts as long as the window, so this flag is what limits `acao` to one run.
    // It is shared on the heap because the lambda outlives this call.
    auto feito = std::make_shared<bool>(false);
    QObject::connect(
        janela.statusBar(), &QStatusBar::messageChanged, &janela, [&janela, inicio, acao, feito](const QString& texto) {
            if (!*feito && texto.startsWith(inicio)) {
                *feito = true;
                // Runs on a later pass of the event loop, once messageChanged has returned. With
                // the window as context, a pending call is dropped if the window is destroyed
                // first.
                QTimer::singleShot(0, &janela, acao);
            }
        });
}

QList<QStringList> linhas_do_log()
{
    QList<QStringList> linhas;
    const QByteArray bytes = ler_ficheiro(QString::fromLatin1(LOG_FILE));
    const QStringList texto = QString::fromUtf8(bytes).split(u'\n', Qt::SkipEmptyParts);
    // Starts at 1 to leave out the header, so a log that holds just its header gives an empty
    // list.
    for (qsizetype i = 1; i < texto.size(); ++i) {
        linhas << texto[i].split(u',');
    }
    return linhas;
}

QStringList coluna(const QList<QStringList>& linhas, int n)
{
    QStringList valores;
    for (const auto& l : linhas) {
        // A row with too few fields gives an empty string here, so the result still has one entry
        // per row.
        valores << l.value(n);
    }
    return valores;
}

QString linha_do_registo()
{
    return QStringLiteral("O registo de envios está em: ")
        + QDir::toNativeSeparators(QFileInfo(QString::fromLatin1(LOG_FILE)).absoluteFilePath());
}

int contar(const QList<Registo>& registos, const QString& verbo)
{
    return static_cast<int>(
        std::count_if(registos.begin(), registos.end(), [&](const Registo& r) { return r.linha.startsWith(verbo); }));
}

void escrever_sem_pdf(const QString& nome) { escrever_ficheiro(nome, "isto não é um PDF, mas fala de ana@empresa.pt"); }

} // namespace talonix::teste
