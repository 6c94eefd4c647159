// The review around real runs against the scripted server: each item shows its
// outcome, only the failed and untried files can be kept and sent again, a
// payslip already sent this session is asked about before it goes twice, and
// "Enviar teste para mim" reaches the sender alone.
#include "app/lista_recibos.h"
#include "app/mainwindow.h"
#include "batch/apoio_lote.h"
#include "gui/dialogos.h"
#include "mail/smtp.h"
#include "settings/definicoesdialog.h"
#include "support/apoio.h"
#include "support/pdf.h"

#include <QAction>
#include <QDir>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>

#include <memory>

using namespace talonix;
using recibos::Estado;
using teste::coluna;
using teste::linhas_do_log;

namespace {

QStringList destinatarios(const QList<teste::Registo>& registos)
{
    QStringList rcpt;
    for (const teste::Registo& r : registos) {
        if (r.linha.startsWith(QStringLiteral("RCPT"))) {
            rcpt << r.linha;
        }
    }
    return rcpt;
}

QList<Estado> estados(const QListWidget* lista)
{
    QList<Estado> e;
    for (int i = 0; i < lista->count(); ++i) {
        e << recibos::estado(*lista->item(i));
    }
    return e;
}

QString resumo(const MainWindow& janela) { return janela.findChild<QLabel*>(QStringLiteral("resumo_revisao"))->text(); }

void acionar(const MainWindow& janela, const char* nome)
{
    janela.findChild<QAction*>(QString::fromLatin1(nome))->trigger();
}

} // namespace

class TestRevisaoEnvio : public teste::TesteJanela {
    Q_OBJECT

    // Draws each named payslip (recibo_exemplo(n) for "r<n>.pdf", no address
    // for any other name) and lists it in the window.
    bool listar(MainWindow& janela, const QStringList& nomes)
    {
        for (const QString& nome : nomes) {
            const bool recibo = nome.startsWith(u'r');
            const teste::Pagina pagina = recibo ? teste::recibo_exemplo(nome.mid(1).chopped(4).toInt())
                                                : teste::Pagina { { teste::linha(QStringLiteral("Recibo")) } };
            if (!teste::escrever_pdf(nome, { pagina })) {
                return false;
            }
            janela.lista->addItem(dir_->caminho(nome));
        }
        return teste::esperar_revisao(janela);
    }

private Q_SLOTS:
    void marcas_e_reenvio_dos_que_falharam();
    void ja_enviado_pergunta_antes_de_repetir();
    void modelos_vazios_perguntam_data();
    void modelos_vazios_perguntam();
    void teste_para_mim_data();
    void teste_para_mim();
};

void TestRevisaoEnvio::marcas_e_reenvio_dos_que_falharam()
{
    // Each message is accepted a second late: time to press "Parar" during r1.pdf.
    const auto servidor
        = teste::roteiro_no_modo(*ca_, false, {}, { { "atrasos", QJsonObject { { "FIM_DADOS", 1 } } } });
    QVERIFY2(servidor->pronto(), servidor->erros().constData());
    auto janela = janela_configurada(servidor->porta());
    const QStringList nomes { "sem.pdf", "r1.pdf", "r2.pdf", "r3.pdf" };
    QVERIFY(listar(*janela, nomes));
    simulacao_->responder_pergunta(dialogos::Botao::Sim);
    QStringList durante;
    // While r1.pdf's message is under way, its PDF read.
    teste::quando_receber(*servidor, QStringLiteral("MAIL"), this, [&] {
        durante << QStringLiteral("%1 %2")
                       .arg(static_cast<int>(estados(janela->lista).value(0)))
                       .arg(janela->findChild<QAction*>(QStringLiteral("acao_remover"))->isEnabled());
        QTest::mouseClick(janela->btn_enviar, Qt::LeftButton);
    });
    janela->enviar_todos();
    QVERIFY(teste::esperar_fim(*janela));

    // sem.pdf already marked failed while r1.pdf went out, the list locked.
    QCOMPARE(durante, QStringList { QStringLiteral("2 0") });
    QCOMPARE(simulacao_->mensagens().back().tipo, dialogos::Mensagem::Tipo::Aviso);
    QCOMPARE(simulacao_->mensagens().back().texto,
        QStringLiteral("Enviados: 1\nFalhados: 1\nNão enviados: 2 (envio interrompido)\n\n"
                       "sem.pdf — Email não encontrado no PDF\n"
                       "r2.pdf — Não enviado (envio interrompido)\n"
                       "r3.pdf — Não enviado (envio interrompido)\n\n")
            + teste::linha_do_registo());
    QCOMPARE(estados(janela->lista),
        (QList<Estado> { Estado::Falhou, Estado::Enviado, Estado::NaoTentado, Estado::NaoTentado }));
    const auto dica = [&](int i) { return janela->lista->item(i)->toolTip(); };
    QCOMPARE(dica(0), dir_->caminho(QStringLiteral("sem.pdf")) + QStringLiteral("\nEmail não encontrado no PDF"));
    QCOMPARE(dica(1), dir_->caminho(QStringLiteral("r1.pdf")) + QStringLiteral("\nEnviado"));
    QCOMPARE(dica(2), dir_->caminho(QStringLiteral("r2.pdf")) + QStringLiteral("\nNão enviado (envio interrompido)"));
    // The status bar is back to the review, which now knows r1.pdf was sent.
    QCOMPARE(janela->statusBar()->currentMessage(), QString());
    QCOMPARE(resumo(*janela),
        QStringLiteral("4 recibos · 3 com endereço · 1 sem endereço · 0 com endereço repetido · 1 já enviado"));

    acionar(*janela, "acao_manter");
    QStringList restantes;
    for (int i = 0; i < janela->lista->count(); ++i) {
        restantes << QFileInfo(janela->lista->item(i)->text()).fileName();
    }
    QCOMPARE(restantes, (QStringList { "sem.pdf", "r2.pdf", "r3.pdf" }));

    simulacao_->limpar();
    simulacao_->responder_pergunta(dialogos::Botao::Sim);
    janela->enviar_todos();
    QVERIFY(teste::esperar_fim(*janela));
    QCOMPARE(simulacao_->mensagens().front().texto,
        QStringLiteral("3 recibos · 2 com endereço · 1 sem endereço · 0 com endereço repetido\n\n"
                       "sem.pdf → sem endereço"));
    QCOMPARE(simulacao_->mensagens().back().texto,
        QStringLiteral("Enviados: 2\nFalhados: 1\n\nsem.pdf — Email não encontrado no PDF\n\n")
            + teste::linha_do_registo());
    QCOMPARE(estados(janela->lista), (QList<Estado> { Estado::Falhou, Estado::Enviado, Estado::Enviado }));
    // Every employee got one payslip: r1.pdf was not sent again.
    QCOMPARE(destinatarios(servidor->recebido()),
        (QStringList { "RCPT TO:<funcionario1@empresa.pt>", "RCPT TO:<funcionario2@empresa.pt>",
            "RCPT TO:<funcionario3@empresa.pt>" }));
    QCOMPARE(coluna(linhas_do_log(), 1), (QStringList { "sem.pdf", "r1.pdf", "sem.pdf", "r2.pdf", "r3.pdf" }));
}

void TestRevisaoEnvio::ja_enviado_pergunta_antes_de_repetir()
{
    const auto servidor = teste::roteiro_no_modo(*ca_, false);
    QVERIFY2(servidor->pronto(), servidor->erros().constData());
    auto janela = janela_configurada(servidor->porta());
    QVERIFY(listar(*janela, { "r1.pdf", "r2.pdf" }));

    // Nothing flagged: the run of old, no question.
    janela->enviar_todos();
    QVERIFY(teste::esperar_fim(*janela));
    QCOMPARE(simulacao_->mensagens().size(), std::size_t { 1 });
    QCOMPARE(simulacao_->mensagens()[0].titulo, QStringLiteral("Resumo"));
    QCOMPARE(resumo(*janela),
        QStringLiteral("2 recibos · 2 com endereço · 0 sem endereço · 0 com endereço repetido · 2 já enviados"));
    // Nothing failed: keeping only the failed ones must not empty the list.
    acionar(*janela, "acao_manter");
    QCOMPARE(janela->lista->count(), 2);

    // The same files again for the same month: asked, and Cancelar sends nothing.
    simulacao_->limpar();
    janela->enviar_todos();
    QCOMPARE(simulacao_->mensagens().size(), std::size_t { 1 });
    QCOMPARE(simulacao_->mensagens()[0].tipo, dialogos::Mensagem::Tipo::Pergunta);
    QCOMPARE(simulacao_->mensagens()[0].texto,
        QStringLiteral("2 recibos · 2 com endereço · 0 sem endereço · 0 com endereço repetido · 2 já enviados\n\n"
                       "r1.pdf → funcionario1@empresa.pt (já enviado)\n"
                       "r2.pdf → funcionario2@empresa.pt (já enviado)"));
    QVERIFY(!janela->a_enviar());
    QCOMPARE(linhas_do_log().size(), 2);
    QCOMPARE(teste::contar(servidor->recebido(), QStringLiteral("MAIL")), 2);

    // The flags follow the period as it is typed.
    janela->mes->setText(QStringLiteral("Abril"));
    QCOMPARE(resumo(*janela), QStringLiteral("2 recibos · 2 com endereço · 0 sem endereço · 0 com endereço repetido"));
    janela->mes->setText(QStringLiteral("Março  "));
    QCOMPARE(resumo(*janela),
        QStringLiteral("2 recibos · 2 com endereço · 0 sem endereço · 0 com endereço repetido · 2 já enviados"));
    janela->mes->setText(QStringLiteral("Abril"));
    simulacao_->limpar();
    janela->enviar_todos();
    QVERIFY(teste::esperar_fim(*janela));
    QCOMPARE(simulacao_->mensagens().size(), std::size_t { 1 });
    QCOMPARE(simulacao_->mensagens()[0].texto, QStringLiteral("Enviados: 2\nFalhados: 0"));
    QCOMPARE(teste::contar(servidor->recebido(), QStringLiteral("MAIL")), 4);
}

void TestRevisaoEnvio::modelos_vazios_perguntam_data()
{
    QTest::addColumn<bool>("sem_assunto");
    QTest::addColumn<bool>("sem_corpo");
    QTest::addColumn<QString>("avisos");
    QTest::newRow("assunto") << true << false << QStringLiteral("O assunto do email está vazio.");
    QTest::newRow("corpo") << false << true << QStringLiteral("O corpo do email está vazio.");
    QTest::newRow("ambos") << true << true
                           << QStringLiteral("O assunto do email está vazio.\nO corpo do email está vazio.");
}

// The dialog's grey examples are never saved: fields left showing them are
// empty, and a batch with nothing flagged still asks before it goes.
void TestRevisaoEnvio::modelos_vazios_perguntam()
{
    QFETCH(bool, sem_assunto);
    QFETCH(bool, sem_corpo);
    QFETCH(QString, avisos);
    const auto servidor = teste::roteiro_no_modo(*ca_, false);
    QVERIFY2(servidor->pronto(), servidor->erros().constData());
    auto janela = janela_configurada(servidor->porta());
    {
        DefinicoesDialog dialogo(janela->config);
        if (sem_assunto) {
            dialogo.assunto->clear();
        }
        if (sem_corpo) {
            dialogo.corpo->clear();
        }
        dialogo.guardar();
        janela->config = carregar_config().config;
    }
    QVERIFY(listar(*janela, { "r1.pdf", "r2.pdf" }));
    simulacao_->limpar();

    janela->enviar_todos(); // Cancelar, the default
    QCOMPARE(simulacao_->mensagens().size(), std::size_t { 1 });
    const dialogos::Mensagem& pergunta = simulacao_->mensagens()[0];
    QCOMPARE(pergunta.tipo, dialogos::Mensagem::Tipo::Pergunta);
    QCOMPARE(pergunta.titulo, QStringLiteral("Rever envio"));
    QCOMPARE(pergunta.texto,
        avisos + QStringLiteral("\n\n2 recibos · 2 com endereço · 0 sem endereço · 0 com endereço repetido"));
    QCOMPARE(pergunta.sim, QStringLiteral("Enviar mesmo assim"));
    QCOMPARE(pergunta.nao, QStringLiteral("Cancelar"));
    QCOMPARE(pergunta.padrao, dialogos::Botao::Nao);
    QVERIFY(!janela->a_enviar());
    QVERIFY(servidor->recebido().isEmpty());
    QVERIFY(linhas_do_log().isEmpty());

    simulacao_->responder_pergunta(dialogos::Botao::Sim);
    janela->enviar_todos();
    QVERIFY(teste::esperar_fim(*janela));
    QCOMPARE(teste::contar(servidor->recebido(), QStringLiteral("MAIL")), 2);
}

void TestRevisaoEnvio::teste_para_mim_data()
{
    QTest::addColumn<QString>("rcpt");
    QTest::addColumn<bool>("ok");
    QTest::newRow("entregue") << QStringLiteral("250 2.1.5 ok") << true;
    QTest::newRow("recusado") << QStringLiteral("550 5.1.1 caixa inexistente") << false;
}

void TestRevisaoEnvio::teste_para_mim()
{
    QFETCH(QString, rcpt);
    QFETCH(bool, ok);
    const auto servidor = teste::roteiro_no_modo(*ca_, false, { { "RCPT", rcpt } });
    QVERIFY2(servidor->pronto(), servidor->erros().constData());
    auto janela = janela_configurada(servidor->porta());
    // The department's address is the first one in this layout; a test
    // delivery goes to the sender whatever the file says.
    QVERIFY(teste::escrever_pdf(QStringLiteral("rh1.pdf"), { teste::recibo_rh_primeiro(1) }));
    janela->lista->addItem(dir_->caminho(QStringLiteral("rh1.pdf")));
    QVERIFY(listar(*janela, { "r2.pdf" }));
    janela->lista->setCurrentRow(0);

    acionar(*janela, "acao_teste");
    QVERIFY(janela->a_enviar());
    QVERIFY(teste::esperar_fim(*janela));

    const QList<teste::Registo> registos = servidor->recebido();
    QCOMPARE(destinatarios(registos), QStringList { QStringLiteral("RCPT TO:<rh@empresa.pt>") });
    // The row of a test never reads like a delivery; a failed one keeps the
    // failure's text, which the guide explains.
    const auto linhas = linhas_do_log();
    QCOMPARE(linhas.size(), 1);
    QCOMPARE(linhas[0].mid(1, 3),
        (QStringList { "rh1.pdf", "rh@empresa.pt", ok ? QStringLiteral("Sucesso") : QStringLiteral("Falhou") }));
    QCOMPARE(linhas[0][4],
        ok ? QStringLiteral("Teste enviado para o próprio remetente")
           : QStringLiteral("Destinatário rejeitado (SMTPRecipientsRefused): rh@empresa.pt: ") + rcpt);
    QCOMPARE(simulacao_->mensagens().size(), std::size_t { 1 });
    const dialogos::Mensagem& mensagem = simulacao_->mensagens()[0];
    if (ok) {
        QCOMPARE(mensagem.titulo, QStringLiteral("Envio de teste"));
        QCOMPARE(mensagem.texto,
            QStringLiteral("Recibo de teste enviado para rh@empresa.pt.\n"
                           "Confira o assunto, o texto e o anexo na sua caixa de correio."));
        // The real templates, filled from this payslip, and the payslip attached.
        QByteArray dados;
        for (const teste::Registo& r : registos) {
            dados += r.dados.value_or(QByteArray());
        }
        const auto lida = QJsonDocument::fromJson(
            teste::python({ teste::script(QStringLiteral("mail/ler_mensagem.py")) }, dados).saida)
                              .object();
        QCOMPARE(lida[QStringLiteral("assunto")].toString(),
            QStringLiteral("[TESTE] Recibo Março/2026 - Funcionário 1 Exemplo"));
        QCOMPARE(lida[QStringLiteral("partes")].toArray()[1][QStringLiteral("nome_ficheiro")].toString(),
            QStringLiteral("rh1.pdf"));
    } else {
        QCOMPARE(mensagem.tipo, dialogos::Mensagem::Tipo::Aviso);
        QCOMPARE(mensagem.texto, QStringLiteral("O envio de teste para rh@empresa.pt falhou: ") + linhas[0][4]);
    }
    // A test is no delivery to the employee: no outcome mark, no "já enviado".
    QCOMPARE(estados(janela->lista), (QList<Estado> { Estado::Nenhum, Estado::Nenhum }));
    QCOMPARE(resumo(*janela), QStringLiteral("2 recibos · 2 com endereço · 0 sem endereço · 0 com endereço repetido"));
}

TALONIX_TEST_MAIN(TestRevisaoEnvio)
#include "tst_revisao_envio.moc"
