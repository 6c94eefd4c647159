// The main window and the account's sending limits: the count of the wait for
// the next turn in the status bar, "Parar" during that wait, and the summary
// and list marks of a run that the server ended by its limit.
#include "app/lista_recibos.h"
#include "app/mainwindow.h"
#include "batch/apoio_lote.h"
#include "gui/dialogos.h"
#include "mail/smtp.h"
#include "settings/definicoesdialog.h"
#include "support/apoio.h"
#include "support/pdf.h"
#include "support/teclado.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QStatusBar>

#include <memory>

using namespace talonix;

namespace {

const QString recusa_microsoft = QStringLiteral(
    "554 5.2.0 STOREDRV.Submission.Exception:SubmissionQuotaExceededException; Failed to process message due to a "
    "permanent exception with message [BeginDiagnosticData]Cannot submit message. 0.35250:0A00F784 "
    "1.36674:0A000000 [EndDiagnosticData]");

} // namespace

class TestLimiteJanela : public teste::TesteJanela {
    Q_OBJECT

    // A window on the account at `porta` with `por_minuto` saved in the
    // dialog, and `ficheiros` listed.
    std::unique_ptr<MainWindow> abrir_janela(int porta, int por_minuto, const QStringList& ficheiros)
    {
        DefinicoesDialog dialogo(Config::object());
        dialogo.findChild<QSpinBox*>(QStringLiteral("maximo_por_minuto"))->setValue(por_minuto);
        teste::guardar_definicoes(dialogo, porta);
        auto janela = std::make_unique<MainWindow>();
        janela->mes->setText(QStringLiteral("Março"));
        janela->ano->setText(QStringLiteral("2026"));
        for (const QString& nome : ficheiros) {
            janela->lista->addItem(dir_->caminho(nome));
        }
        simulacao_->limpar();
        return janela;
    }

private Q_SLOTS:
    void init()
    {
        TesteJanela::init();
        for (int i = 1; i <= 3; ++i) {
            QVERIFY(teste::escrever_pdf(QStringLiteral("r%1.pdf").arg(i), { teste::recibo_exemplo(i) }));
        }
        teste::escrever_sem_pdf(QStringLiteral("sem.pdf"));
    }

    void espera_contada_e_parada();
    void limite_atingido_data();
    void limite_atingido();
};

// At 1 a minute the second payslip waits a minute; the status bar counts the
// seconds down and "Parar" ends the run at once, that payslip not sent.
void TestLimiteJanela::espera_contada_e_parada()
{
    const auto servidor = teste::roteiro_no_modo(*ca_, false);
    QVERIFY2(servidor->pronto(), servidor->erros().constData());
    auto janela = abrir_janela(servidor->porta(), 1, { QStringLiteral("r1.pdf"), QStringLiteral("r2.pdf") });
    QStringList esperas;
    connect(janela->statusBar(), &QStatusBar::messageChanged, this, [&](const QString& texto) {
        if (texto.startsWith(QStringLiteral("A aguardar"))) {
            esperas << texto;
        }
    });

    janela->btn_enviar->click();
    QTRY_VERIFY_WITH_TIMEOUT(esperas.size() >= 2, 10000);
    janela->btn_enviar->click();
    QVERIFY(teste::esperar_fim(*janela));

    static const QRegularExpression forma(
        QStringLiteral("^A aguardar o limite do servidor \\(1 por minuto\\)… (\\d+) s$"));
    const auto primeira = forma.match(esperas[0]);
    QVERIFY2(primeira.hasMatch(), qPrintable(esperas[0]));
    const int segundos = primeira.captured(1).toInt();
    QVERIFY2(segundos > 50 && segundos <= 60, qPrintable(esperas[0]));
    QCOMPARE(esperas[1], QStringLiteral("A aguardar o limite do servidor (1 por minuto)… %1 s").arg(segundos - 1));
    QCOMPARE(simulacao_->mensagens().size(), std::size_t { 1 });
    QCOMPARE(simulacao_->mensagens()[0].texto,
        QStringLiteral("Enviados: 1\nFalhados: 0\nNão enviados: 1 (envio interrompido)\n\n"
                       "r2.pdf — Não enviado (envio interrompido)\n\n")
            + teste::linha_do_registo());
    QCOMPARE(teste::coluna(teste::linhas_do_log(), 1), QStringList { QStringLiteral("r1.pdf") });
    QCOMPARE(teste::contar(servidor->recebido(), QStringLiteral("MAIL")), 1);
    QCOMPARE(teste::sem_atalho(janela->btn_enviar->text()), QStringLiteral("Enviar Emails"));
}

void TestLimiteJanela::limite_atingido_data()
{
    QTest::addColumn<QStringList>("ficheiros");
    QTest::addColumn<QString>("resumo");
    QTest::addColumn<int>("linhas");
    QTest::addColumn<QStringList>("marcas");
    // The server on 127.0.0.1 is no provider the program knows: it says
    // when to try again.
    const QString depois = QStringLiteral(
        "Envie os restantes mais tarde: o fornecedor do email diz quando a conta volta a poder enviar.\n"
        "Escolha os mesmos recibos: os já enviados ficam assinalados.\n"
        "As marcas duram enquanto o programa estiver aberto; depois, o registo diz quais foram enviados.\n\n");
    // Microsoft's reply runs on; the summary shows its start, the log all of it.
    const QString recusa = (QStringLiteral("Erro de dados (SMTPDataError): ") + recusa_microsoft).left(159) + u'…';
    QTest::newRow("no primeiro de tres")
        << QStringList { QStringLiteral("r1.pdf"), QStringLiteral("r2.pdf"), QStringLiteral("r3.pdf") }
        << QStringLiteral("Enviados: 0\nFalhados: 1\nNão enviados: 2 (o servidor recusou mais envios: limite de "
                          "envio atingido)\n")
            + depois + QStringLiteral("r1.pdf — ") + recusa
            + QStringLiteral("\nr2.pdf — Não enviado (limite de envio atingido)\n"
                             "r3.pdf — Não enviado (limite de envio atingido)")
        << 1 << QStringList { QStringLiteral("falhou"), QStringLiteral("não enviado"), QStringLiteral("não enviado") };
    // Nothing is left untried, yet the clerk learns why the last one failed
    // before sending it again.
    QTest::newRow("no ultimo")
        << QStringList { QStringLiteral("sem.pdf"), QStringLiteral("r1.pdf") }
        << QStringLiteral("Enviados: 0\nFalhados: 2\nNão enviados: 0 (o servidor recusou mais envios: limite de "
                          "envio atingido)\n")
            + depois + QStringLiteral("sem.pdf — Email não encontrado no PDF\nr1.pdf — ") + recusa
        << 2 << QStringList { QStringLiteral("falhou"), QStringLiteral("falhou") };
}

void TestLimiteJanela::limite_atingido()
{
    QFETCH(QStringList, ficheiros);
    QFETCH(QString, resumo);
    QFETCH(int, linhas);
    QFETCH(QStringList, marcas);
    const auto servidor = teste::roteiro_no_modo(*ca_, false, { { "FIM_DADOS", recusa_microsoft } });
    QVERIFY2(servidor->pronto(), servidor->erros().constData());
    auto janela = abrir_janela(servidor->porta(), 0, ficheiros);
    // A file without an address is asked about first.
    const bool sinalizado = ficheiros.contains(QStringLiteral("sem.pdf"));
    simulacao_->responder_pergunta(dialogos::Botao::Sim);

    janela->btn_enviar->click();
    QVERIFY(teste::esperar_fim(*janela));

    QCOMPARE(simulacao_->mensagens().size(), std::size_t { sinalizado ? 2u : 1u });
    const dialogos::Mensagem& mensagem = simulacao_->mensagens().back();
    QCOMPARE(int(mensagem.tipo), int(dialogos::Mensagem::Tipo::Aviso));
    QCOMPARE(mensagem.titulo, QStringLiteral("Resumo"));
    QCOMPARE(mensagem.texto, resumo + QStringLiteral("\n\n") + teste::linha_do_registo());
    const QList<QStringList> log = teste::linhas_do_log();
    QCOMPARE(log.size(), qsizetype { linhas });
    QCOMPARE(log.last().value(3), QStringLiteral("Falhou"));
    QCOMPARE(log.last().value(4), QStringLiteral("Erro de dados (SMTPDataError): ") + recusa_microsoft);
    QCOMPARE(teste::contar(servidor->recebido(), QStringLiteral("MAIL")), 1);
    QCOMPARE(janela->lista->count(), ficheiros.size());

    // Every file the limit kept back is marked not sent, and kept with the
    // failed ones to be sent again.
    QStringList vistas;
    for (int i = 0; i < janela->lista->count(); ++i) {
        vistas << recibos::marca(recibos::estado(*janela->lista->item(i))).texto;
    }
    QCOMPARE(vistas, marcas);
    if (marcas.last() == QStringLiteral("não enviado")) {
        QCOMPARE(janela->lista->item(ficheiros.size() - 1)->toolTip(),
            dir_->caminho(ficheiros.last()) + QStringLiteral("\nNão enviado (limite de envio atingido)"));
    }
    janela->findChild<QAction*>(QStringLiteral("acao_manter"))->trigger();
    QCOMPARE(janela->lista->count(), ficheiros.size());
}

TALONIX_TEST_MAIN(TestLimiteJanela)
#include "tst_limite_janela.moc"
