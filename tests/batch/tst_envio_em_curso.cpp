// The main window while a batch runs, mostly against a server that takes its
// time: it keeps answering, shows the file being sent, stops after the current
// file on "Parar" or a lost log row, asks before it closes, and tries a refused
// login once, not once per payslip.
#include "app/lista_recibos.h"
#include "app/mainwindow.h"
#include "batch/apoio_lote.h"
#include "batch/log_envios.h"
#include "gui/dialogos.h"
#include "mail/smtp.h"
#include "support/apoio.h"
#include "support/pdf.h"
#include "support/teclado.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <functional>
#include <memory>

using namespace talonix;
using teste::linhas_do_log;

namespace {

// Notes that the window painted itself.
class Pinturas : public QObject {
public:
    bool houve = false;

    bool eventFilter(QObject*, QEvent* evento) override
    {
        houve = houve || evento->type() == QEvent::UpdateRequest;
        return false;
    }
};

} // namespace

class TestEnvioEmCurso : public teste::TesteJanela {
    Q_OBJECT

    // A shown window on `servidor`'s account with r1.pdf ... r<n>.pdf listed.
    std::unique_ptr<MainWindow> janela_lenta(const teste::ServidorRoteiro& servidor, int n)
    {
        auto janela = janela_configurada(servidor.porta());
        for (int i = 1; i <= n; ++i) {
            const QString nome = QStringLiteral("r%1.pdf").arg(i);
            if (!teste::escrever_pdf(nome, { teste::recibo_exemplo(i) })) {
                return nullptr;
            }
            janela->lista->addItem(dir_->caminho(nome));
        }
        janela->show();
        return QTest::qWaitForWindowExposed(janela.get()) ? std::move(janela) : nullptr;
    }

    // A server that holds its acceptance of each message for `segundos`.
    std::unique_ptr<teste::ServidorRoteiro> servidor_lento(double segundos)
    {
        return teste::roteiro_no_modo(*ca_, false, {}, { { "atrasos", QJsonObject { { "FIM_DADOS", segundos } } } });
    }

private Q_SLOTS:
    void a_janela_responde_e_mostra_o_ficheiro();
    void parar_depois_do_recibo_atual();
    void parar_na_entrada_na_conta_data();
    void parar_na_entrada_na_conta();
    void fechar_durante_o_envio_data();
    void fechar_durante_o_envio();
    void parar_durante_uma_leitura_lenta_data();
    void parar_durante_uma_leitura_lenta();
    void log_que_falha_a_meio_para_o_lote();
    void login_recusado_nao_envia_nada();
    void servidor_em_baixo_uma_so_tentativa();
    void aceite_antes_de_a_ligacao_falhar();
};

void TestEnvioEmCurso::a_janela_responde_e_mostra_o_ficheiro()
{
    // Forty files, the first and the last mailed with a 3 s wait for the
    // server's acceptance, the others no PDF at all.
    const auto servidor = servidor_lento(3);
    QVERIFY2(servidor->pronto(), servidor->erros().constData());
    auto janela = janela_lenta(*servidor, 0);
    QVERIFY(janela);
    QVERIFY(teste::escrever_pdf(QStringLiteral("r1.pdf"), { teste::recibo_exemplo(1) }));
    QVERIFY(teste::escrever_pdf(QStringLiteral("r40.pdf"), { teste::recibo_exemplo(40) }));
    janela->lista->addItem(dir_->caminho(QStringLiteral("r1.pdf")));
    for (int i = 2; i < 40; ++i) {
        const QString nome = QStringLiteral("sem%1.pdf").arg(i);
        teste::escrever_sem_pdf(nome);
        janela->lista->addItem(dir_->caminho(nome));
    }
    janela->lista->addItem(dir_->caminho(QStringLiteral("r40.pdf")));

    // What the window shows as the run starts and as each file starts.
    QStringList vistos;
    connect(janela->statusBar(), &QStatusBar::messageChanged, this, [&](const QString& texto) {
        if (!texto.startsWith(QStringLiteral("A enviar"))) {
            vistos << texto;
            return;
        }
        const QListWidgetItem* atual = janela->lista->currentItem();
        const bool visivel = atual && janela->lista->viewport()->rect().contains(janela->lista->visualItemRect(atual));
        const bool botoes = janela->btn_enviar->isEnabled()
            && teste::sem_atalho(janela->btn_enviar->text()) == QStringLiteral("Parar") && !janela->btn_sel->isEnabled()
            && !janela->btn_conf->isEnabled();
        vistos << QStringLiteral("%1 | linha %2%3%4")
                      .arg(texto)
                      .arg(janela->lista->currentRow() + 1)
                      .arg(visivel ? QString() : QStringLiteral(" fora de vista"))
                      .arg(botoes ? QString() : QStringLiteral(" botões errados"));
    });
    // The longest time the GUI thread went without its timer while the
    // server held a reply: between two ticks that both saw r1.pdf or both
    // r40.pdf under way, and with no painting between them (the window's own
    // work, not a wait).
    Pinturas pinturas;
    janela->installEventFilter(&pinturas);
    QElapsedTimer relogio;
    qint64 ultimo = 0;
    QString estado_anterior;
    qint64 maior_intervalo = 0;
    int tiques_em_espera = 0;
    QTimer tique;
    tique.setInterval(10);
    connect(&tique, &QTimer::timeout, this, [&] {
        const QString estado = janela->statusBar()->currentMessage();
        const bool em_espera
            = estado.endsWith(QStringLiteral(": r1.pdf")) || estado.endsWith(QStringLiteral(": r40.pdf"));
        if (em_espera && estado == estado_anterior && !pinturas.houve) {
            maior_intervalo = std::max(maior_intervalo, relogio.elapsed() - ultimo);
            ++tiques_em_espera;
        }
        estado_anterior = estado;
        pinturas.houve = false;
        ultimo = relogio.elapsed();
    });

    // The review's reading of the 40 files is not what is timed here.
    QVERIFY(teste::esperar_revisao(*janela));
    simulacao_->responder_pergunta(dialogos::Botao::Sim);
    relogio.start();
    tique.start();
    QTest::mouseClick(janela->btn_enviar, Qt::LeftButton);
    QVERIFY(teste::esperar_fim(*janela));

    // About 600 ticks in the 6 s the server held its two replies.
    QVERIFY2(tiques_em_espera > 200, qPrintable(QStringLiteral("%1 tiques durante as esperas").arg(tiques_em_espera)));
    QVERIFY2(maior_intervalo < 100, qPrintable(QStringLiteral("%1 ms sem eventos").arg(maior_intervalo)));
    QCOMPARE(vistos.size(), 42);
    QCOMPARE(vistos.first(), QStringLiteral("A entrar na conta de email…"));
    for (int i = 1; i <= 40; ++i) {
        const QString nome = i == 1 ? QStringLiteral("r1.pdf")
            : i == 40               ? QStringLiteral("r40.pdf")
                                    : QStringLiteral("sem%1.pdf").arg(i);
        QCOMPARE(vistos[i], QStringLiteral("A enviar %1 de 40: %2 | linha %1").arg(i).arg(nome));
    }
    QCOMPARE(vistos.last(), QString()); // cleared at the end...
    QString resumo_esperado = QStringLiteral("Enviados: 2\nFalhados: 38\n");
    for (int i = 2; i <= 11; ++i) {
        resumo_esperado += QStringLiteral("\nsem%1.pdf — Email não encontrado no PDF").arg(i);
    }
    QCOMPARE(simulacao_->mensagens().back().texto,
        resumo_esperado + QStringLiteral("\n… e mais 28\n\n") + teste::linha_do_registo());
    // ...to show the review again, which now knows what was sent.
    const auto* resumo = janela->findChild<QLabel*>(QStringLiteral("resumo_revisao"));
    QVERIFY(resumo->isVisible());
    QCOMPARE(resumo->text(),
        QStringLiteral("40 recibos · 2 com endereço · 38 sem endereço · 0 com endereço repetido · 2 já enviados"));
}

void TestEnvioEmCurso::parar_depois_do_recibo_atual()
{
    const auto servidor = servidor_lento(1);
    QVERIFY2(servidor->pronto(), servidor->erros().constData());
    auto janela = janela_lenta(*servidor, 3);
    QVERIFY(janela);
    QString depois_de_parar;
    // While the first message is under way, its PDF read.
    teste::quando_receber(*servidor, QStringLiteral("MAIL"), this, [&] {
        QTest::mouseClick(janela->btn_enviar, Qt::LeftButton);
        depois_de_parar
            = QStringLiteral("%1 | %2 %3")
                  .arg(janela->statusBar()->currentMessage(), teste::sem_atalho(janela->btn_enviar->text()),
                      janela->btn_enviar->isEnabled() ? QStringLiteral("ativo") : QStringLiteral("inativo"));
    });
    QTest::mouseClick(janela->btn_enviar, Qt::LeftButton);
    QVERIFY(teste::esperar_fim(*janela));

    QCOMPARE(depois_de_parar, QStringLiteral("A parar depois do recibo atual… | Parar inativo"));
    QCOMPARE(simulacao_->mensagens().size(), std::size_t { 1 });
    QCOMPARE(simulacao_->mensagens()[0].titulo, QStringLiteral("Resumo"));
    QCOMPARE(simulacao_->mensagens()[0].texto,
        QStringLiteral("Enviados: 1\nFalhados: 0\nNão enviados: 2 (envio interrompido)\n\n"
                       "r2.pdf — Não enviado (envio interrompido)\nr3.pdf — Não enviado (envio interrompido)\n\n")
            + teste::linha_do_registo());
    // The message under way was finished, not cut off, and no other began.
    QCOMPARE(teste::coluna(linhas_do_log(), 4), QStringList { QStringLiteral("Enviado") });
    const QList<teste::Registo> registos = servidor->recebido();
    QCOMPARE(teste::contar(registos, QStringLiteral("MAIL")), 1);
    QCOMPARE(teste::contar(registos, QStringLiteral("QUIT")), 2);
    QCOMPARE(teste::sem_atalho(janela->btn_enviar->text()), QStringLiteral("Enviar Emails"));
    QVERIFY(janela->btn_enviar->isEnabled() && janela->btn_sel->isEnabled() && janela->btn_conf->isEnabled());
    QCOMPARE(janela->progress->value(), 33);
}

void TestEnvioEmCurso::parar_na_entrada_na_conta_data()
{
    QTest::addColumn<bool>("tls");
    QTest::addColumn<QString>("espera");
    QTest::newRow("à espera da resposta ao EHLO") << false << QStringLiteral("EHLO");
    QTest::newRow("à espera da negociação de TLS") << true << QString();
}

// Before the first payslip nothing is in hand to finish: "Parar" ends the
// login check at once, however long the server would keep it waiting (up to
// the 30 s time-out, after which the run would say the login failed).
void TestEnvioEmCurso::parar_na_entrada_na_conta()
{
    QFETCH(bool, tls);
    QFETCH(QString, espera);
    // A server that takes the connection and then says nothing: a silent
    // EHLO reply, or no answer at all to TLS on the implicit-TLS port.
    std::unique_ptr<teste::ServidorRoteiro> roteiro;
    QTcpServer mudo;
    int porta = 0;
    if (tls) {
        QVERIFY(mudo.listen(QHostAddress::LocalHost));
        porta = mudo.serverPort();
        smtp::parametros().porta_smtps = porta;
    } else {
        roteiro = teste::roteiro_no_modo(*ca_, false, { { "EHLO", "@silencio" } });
        QVERIFY2(roteiro->pronto(), roteiro->erros().constData());
        porta = roteiro->porta();
    }
    auto janela = janela_configurada(porta);
    for (int i = 1; i <= 3; ++i) {
        const QString nome = QStringLiteral("r%1.pdf").arg(i);
        QVERIFY(teste::escrever_pdf(nome, { teste::recibo_exemplo(i) }));
        janela->lista->addItem(dir_->caminho(nome));
    }
    QVERIFY(teste::esperar_revisao(*janela));
    janela->enviar_todos();
    QCOMPARE(janela->statusBar()->currentMessage(), QStringLiteral("A entrar na conta de email…"));
    // Once the check is under way, well inside the server's silence.
    if (tls) {
        QVERIFY(QTest::qWaitFor([&] { return mudo.hasPendingConnections(); }, 10000));
    } else {
        QVERIFY(QTest::qWaitFor([&] { return teste::contar(roteiro->recebido(), espera) > 0; }, 10000));
    }
    QTest::mouseClick(janela->btn_enviar, Qt::LeftButton);
    const QString depois_de_parar = janela->statusBar()->currentMessage();
    QVERIFY(teste::esperar_fim(*janela));

    QCOMPARE(depois_de_parar, QStringLiteral("A parar…"));
    QCOMPARE(simulacao_->mensagens().size(), std::size_t { 1 });
    QCOMPARE(simulacao_->mensagens()[0].tipo, dialogos::Mensagem::Tipo::Aviso);
    QCOMPARE(simulacao_->mensagens()[0].titulo, QStringLiteral("Resumo"));
    QCOMPARE(simulacao_->mensagens()[0].texto,
        QStringLiteral("Enviados: 0\nFalhados: 0\nNão enviados: 3 (envio interrompido)\n\n"
                       "Nenhum recibo foi enviado."));
    QVERIFY(linhas_do_log().isEmpty());
    if (roteiro) {
        QCOMPARE(teste::contar(roteiro->recebido(), QStringLiteral("AUTH")), 0);
    }
    QCOMPARE(teste::sem_atalho(janela->btn_enviar->text()), QStringLiteral("Enviar Emails"));
    QVERIFY(janela->btn_enviar->isEnabled() && janela->btn_sel->isEnabled() && janela->btn_conf->isEnabled());
}

void TestEnvioEmCurso::fechar_durante_o_envio_data()
{
    QTest::addColumn<dialogos::Botao>("resposta");
    QTest::addColumn<bool>("aberta");
    QTest::addColumn<int>("linhas");
    QTest::addColumn<QString>("resumo");
    QTest::newRow("Não: o envio continua") << dialogos::Botao::Nao << true << 3 << "Enviados: 3\nFalhados: 0";
    QTest::newRow("Sim: sai depois do recibo atual") << dialogos::Botao::Sim << false << 1 << QString();
}

void TestEnvioEmCurso::fechar_durante_o_envio()
{
    QFETCH(dialogos::Botao, resposta);
    QFETCH(bool, aberta);
    QFETCH(int, linhas);
    QFETCH(QString, resumo);
    const auto servidor = servidor_lento(1);
    QVERIFY2(servidor->pronto(), servidor->erros().constData());
    auto janela = janela_lenta(*servidor, 3);
    QVERIFY(janela);
    simulacao_->responder_pergunta(resposta);
    bool aberta_depois_da_pergunta = false;
    teste::quando_receber(*servidor, QStringLiteral("MAIL"), this, [&] {
        janela->close();
        aberta_depois_da_pergunta = janela->isVisible();
    });
    QTest::mouseClick(janela->btn_enviar, Qt::LeftButton);
    QVERIFY(teste::esperar_fim(*janela));

    QVERIFY(aberta_depois_da_pergunta); // never closed in the middle of a file
    QCOMPARE(janela->isVisible(), aberta);
    QCOMPARE(linhas_do_log().size(), linhas);
    const auto& mensagens = simulacao_->mensagens();
    QVERIFY(!mensagens.empty());
    const dialogos::Mensagem& pergunta = mensagens[0];
    QCOMPARE(pergunta.tipo, dialogos::Mensagem::Tipo::Pergunta);
    QCOMPARE(pergunta.titulo, QStringLiteral("Envio em curso"));
    QCOMPARE(pergunta.texto, QStringLiteral("Está a decorrer um envio. Parar depois do recibo atual e sair?"));
    QCOMPARE(pergunta.sim, QStringLiteral("Sim"));
    QCOMPARE(pergunta.nao, QStringLiteral("Não"));
    QCOMPARE(pergunta.padrao, dialogos::Botao::Nao);
    QCOMPARE(mensagens.size(), std::size_t { resumo.isEmpty() ? 1u : 2u });
    if (!resumo.isEmpty()) {
        QCOMPARE(mensagens[1].texto, resumo);
    }
}

void TestEnvioEmCurso::parar_durante_uma_leitura_lenta_data()
{
    QTest::addColumn<bool>("fechar");
    QTest::newRow("Parar") << false;
    QTest::newRow("fechar a janela") << true;
}

void TestEnvioEmCurso::parar_durante_uma_leitura_lenta()
{
    // "Enviar teste para mim" on a document that takes minutes to read, while
    // the review reads it too: a second into the run's reading, "Parar" or
    // closing the window ends both readings at once, and nothing is sent.
    QFETCH(bool, fechar);
    const auto servidor = teste::roteiro_no_modo(*ca_, false);
    QVERIFY2(servidor->pronto(), servidor->erros().constData());
    auto janela = janela_lenta(*servidor, 0);
    QVERIFY(janela);
    teste::escrever_pdf_hostil(QStringLiteral("hostil.pdf"));
    janela->lista->addItem(dir_->caminho(QStringLiteral("hostil.pdf")));
    janela->lista->setCurrentRow(0);
    simulacao_->responder_pergunta(dialogos::Botao::Sim);
    QElapsedTimer desde_o_pedido;
    teste::quando_mostrar(*janela, QStringLiteral("A enviar 1 de 1"), [&] {
        QTimer::singleShot(1000, this, [&] {
            desde_o_pedido.start();
            if (fechar) {
                janela->close();
            } else {
                QTest::mouseClick(janela->btn_enviar, Qt::LeftButton);
            }
        });
    });
    janela->findChild<QAction*>(QStringLiteral("acao_teste"))->trigger();
    QVERIFY(teste::esperar_fim(*janela));
    const qint64 ate_ao_fim = desde_o_pedido.elapsed();
    QCOMPARE(janela->isVisible(), !fechar);
    QElapsedTimer fim_da_janela;
    fim_da_janela.start();
    janela.reset();
    const qint64 ate_destruida = fim_da_janela.elapsed();

    // Either reading alone would take 15 s; the margins are for a loaded machine.
    QVERIFY2(ate_ao_fim < 5000, qPrintable(QString::number(ate_ao_fim)));
    QVERIFY2(ate_destruida < 5000, qPrintable(QString::number(ate_destruida)));
    const auto& mensagens = simulacao_->mensagens();
    QCOMPARE(mensagens.size(), std::size_t { 1 });
    QCOMPARE(mensagens[0].texto,
        fechar ? QStringLiteral("Está a decorrer um envio. Parar depois do recibo atual e sair?")
               : QStringLiteral("Enviados: 0\nFalhados: 0\nNão enviados: 1 (envio interrompido)\n\n"
                                "Nenhum recibo foi enviado."));
    QVERIFY(linhas_do_log().isEmpty());
    QCOMPARE(teste::contar(servidor->recebido(), QStringLiteral("MAIL")), 0);
}

void TestEnvioEmCurso::log_que_falha_a_meio_para_o_lote()
{
    // b.pdf takes a second at the server, time enough for the window to take
    // the log away after the first row.
    const auto servidor
        = teste::roteiro_no_modo(*ca_, false, {}, { { "atrasos", QJsonObject { { "FIM_DADOS", 1 } } } });
    QVERIFY2(servidor->pronto(), servidor->erros().constData());
    auto janela = janela_configurada(servidor->porta());
    teste::escrever_sem_pdf(QStringLiteral("a.pdf"));
    QVERIFY(teste::escrever_pdf(QStringLiteral("b.pdf"), { teste::recibo_exemplo(2) }));
    teste::escrever_sem_pdf(QStringLiteral("c.pdf"));
    for (const auto* nome : { "a.pdf", "b.pdf", "c.pdf" }) {
        janela->lista->addItem(dir_->caminho(QString::fromLatin1(nome)));
    }
    connect(janela->progress, &QProgressBar::valueChanged, this, [] {
        if (QFileInfo(QString::fromLatin1(LOG_FILE)).isFile()) {
            QFile::rename(QString::fromLatin1(LOG_FILE), QStringLiteral("primeiro.csv"));
            QDir().mkdir(QString::fromLatin1(LOG_FILE));
        }
    });
    simulacao_->responder_pergunta(dialogos::Botao::Sim); // a.pdf and c.pdf have no address
    janela->enviar_todos();
    QVERIFY(teste::esperar_fim(*janela));

    const auto& mensagens = simulacao_->mensagens();
    QCOMPARE(mensagens.size(), std::size_t { 3 });
    QCOMPARE(mensagens[0].tipo, dialogos::Mensagem::Tipo::Pergunta);
    QCOMPARE(mensagens[1].tipo, dialogos::Mensagem::Tipo::Aviso);
    QCOMPARE(mensagens[1].titulo, QStringLiteral("Erro"));
    QCOMPARE(mensagens[1].texto,
        QStringLiteral("Não foi possível escrever em log_envios.csv: o ficheiro é uma pasta\n"
                       "O resultado de b.pdf não ficou registado; o envio foi interrompido."));
    QCOMPARE(mensagens[2].titulo, QStringLiteral("Resumo"));
    QCOMPARE(mensagens[2].texto,
        QStringLiteral("Enviados: 1\nFalhados: 1\n\na.pdf — Email não encontrado no PDF\n"
                       "c.pdf — Não enviado (envio interrompido)\n\n")
            + teste::linha_do_registo());
    QCOMPARE(janela->progress->value(), 33); // c.pdf was never tried
    QCOMPARE(teste::contar(servidor->recebido(), QStringLiteral("MAIL")), 1);
    QVERIFY(janela->btn_enviar->isEnabled());
}

void TestEnvioEmCurso::login_recusado_nao_envia_nada()
{
    const auto servidor = teste::roteiro_no_modo(*ca_, false, { { "AUTH", "535 5.7.8 credenciais inválidas" } });
    QVERIFY2(servidor->pronto(), servidor->erros().constData());
    auto janela = janela_lenta(*servidor, 3);
    QVERIFY(janela);
    janela->enviar_todos();
    QVERIFY(teste::esperar_fim(*janela));

    QCOMPARE(simulacao_->mensagens().size(), std::size_t { 1 });
    const auto& erro = simulacao_->mensagens()[0];
    QCOMPARE(erro.tipo, dialogos::Mensagem::Tipo::Aviso);
    QCOMPARE(erro.titulo, QStringLiteral("Erro"));
    QCOMPARE(erro.texto,
        QStringLiteral("Não foi possível entrar na conta de email: Autenticação falhou "
                       "(SMTPAuthenticationError): 535 5.7.8 credenciais inválidas\n"
                       "Nenhum recibo foi enviado."));
    // One refused login, not one per payslip: that is how accounts get locked.
    const QList<teste::Registo> registos = servidor->recebido();
    QCOMPARE(teste::contar(registos, QStringLiteral("AUTH")), 1);
    QCOMPARE(teste::contar(registos, QStringLiteral("MAIL")), 0);
    QVERIFY(linhas_do_log().isEmpty());
    QCOMPARE(janela->progress->value(), 0);
    QVERIFY(janela->btn_enviar->isEnabled() && janela->btn_sel->isEnabled() && janela->btn_conf->isEnabled());
}

void TestEnvioEmCurso::servidor_em_baixo_uma_so_tentativa()
{
    // A server that hangs up on every connection, counting them.
    QTcpServer servidor;
    QVERIFY(servidor.listen(QHostAddress::LocalHost));
    int ligacoes = 0;
    connect(&servidor, &QTcpServer::newConnection, this, [&] {
        while (QTcpSocket* ligacao = servidor.nextPendingConnection()) {
            ++ligacoes;
            ligacao->abort();
            ligacao->deleteLater();
        }
    });
    smtp::parametros().porta_submissao = servidor.serverPort();
    auto janela = janela_configurada(servidor.serverPort());
    for (int i = 1; i <= 2; ++i) {
        const QString nome = QStringLiteral("r%1.pdf").arg(i);
        QVERIFY(teste::escrever_pdf(nome, { teste::recibo_exemplo(i) }));
        janela->lista->addItem(dir_->caminho(nome));
    }
    janela->enviar_todos();
    QVERIFY(teste::esperar_fim(*janela));

    QCOMPARE(ligacoes, 1);
    QCOMPARE(simulacao_->mensagens().size(), std::size_t { 1 });
    QCOMPARE(simulacao_->mensagens()[0].texto,
        QStringLiteral("Não foi possível entrar na conta de email: Erro inesperado: leitura da resposta: "
                       "ligação fechada pelo servidor\nNenhum recibo foi enviado."));
    QVERIFY(linhas_do_log().isEmpty());
}

// The server takes the message and closes without answering QUIT: the payslip
// counts as failed, yet the clerk is told in the log, on its line and in the
// summary that it went, and it is not among those to send again.
void TestEnvioEmCurso::aceite_antes_de_a_ligacao_falhar()
{
    const auto servidor = teste::roteiro_no_modo(*ca_, false, { { "FIM_DADOS", "250 2.0.0 aceite\n@fechar" } });
    QVERIFY2(servidor->pronto(), servidor->erros().constData());
    auto janela = janela_configurada(servidor->porta());
    QVERIFY(teste::escrever_pdf(QStringLiteral("r1.pdf"), { teste::recibo_exemplo(1) }));
    teste::escrever_sem_pdf(QStringLiteral("sem.pdf"));
    janela->lista->addItem(dir_->caminho(QStringLiteral("r1.pdf")));
    janela->lista->addItem(dir_->caminho(QStringLiteral("sem.pdf")));
    simulacao_->responder_pergunta(dialogos::Botao::Sim); // sem.pdf has no address
    janela->enviar_todos();
    QVERIFY(teste::esperar_fim(*janela));

    const QString texto = QStringLiteral("Erro inesperado: QUIT: ligação fechada pelo servidor "
                                         "(a mensagem foi aceite pelo servidor antes de a ligação falhar: não a envie "
                                         "de novo)");
    const QList<QStringList> linhas = linhas_do_log();
    QCOMPARE(linhas.size(), qsizetype { 2 });
    QCOMPARE(linhas[0].value(3), QStringLiteral("Falhou"));
    QCOMPARE(linhas[0].value(4), texto);
    const auto& mensagens = simulacao_->mensagens();
    QCOMPARE(mensagens.size(), std::size_t { 2 });
    QCOMPARE(mensagens[1].titulo, QStringLiteral("Resumo"));
    QCOMPARE(mensagens[1].texto,
        QStringLiteral("Enviados: 0\nFalhados: 2\nDos falhados, aceites pelo servidor antes de a ligação falhar: 1 "
                       "(não o envie de novo)\n\n"
                       "r1.pdf — aceite pelo servidor antes de a ligação falhar: não o envie de novo\n"
                       "sem.pdf — Email não encontrado no PDF\n\n")
            + teste::linha_do_registo());
    QListWidgetItem* aceite = janela->lista->item(0);
    QCOMPARE(recibos::marca(recibos::estado(*aceite)).texto, QStringLiteral("aceite (não reenviar)"));
    QCOMPARE(aceite->toolTip(), aceite->text() + u'\n' + texto);
    QCOMPARE(recibos::marca(recibos::estado(*janela->lista->item(1))).texto, QStringLiteral("falhou"));

    janela->findChild<QAction*>(QStringLiteral("acao_manter"))->trigger();
    QCOMPARE(janela->lista->count(), 1);
    QCOMPARE(janela->lista->item(0)->text(), dir_->caminho(QStringLiteral("sem.pdf")));
}

TALONIX_TEST_MAIN(TestEnvioEmCurso)
#include "tst_envio_em_curso.moc"
