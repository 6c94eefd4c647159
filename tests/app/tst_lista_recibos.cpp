// The list as the clerk sees it before sending: what the review read from each
// payslip, its flags and the status bar's summary, the question before a batch
// with flagged files, and the list's keys and menu. No server: nothing here
// gets past the question.
#include "app/lista_recibos.h"
#include "app/mainwindow.h"
#include "app/revisao_lista.h"
#include "batch/log_envios.h"
#include "gui/dialogos.h"
#include "gui/estilo.h"
#include "settings/config.h"
#include "settings/senha.h"
#include "support/apoio.h"
#include "support/pdf.h"
#include "support/teclado.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>

#include <cmath>
#include <memory>

using namespace talonix;
using recibos::Estado;

namespace {

using Mensagens = std::vector<dialogos::Mensagem>;

// Item texts from top to bottom, so that one comparison checks both the content and the order of
// the list.
QStringList itens(const QListWidget* lista)
{
    QStringList textos;
    for (int i = 0; i < lista->count(); ++i) {
        textos << lista->item(i)->text();
    }
    return textos;
}

// Runs the event loop until the review has read the whole list, for 60 seconds at most. Gives
// false on a timeout or when the window has no RevisaoLista, so callers wrap it in QVERIFY.
bool revista(const MainWindow& janela)
{
    const auto* revisao = janela.findChild<RevisaoLista*>();
    return revisao && QTest::qWaitFor([&] { return revisao->completa(); }, 60000);
}

// The label is found by its object name and used without a null check, so renaming it in the
// window crashes these tests instead of failing a comparison.
QString resumo(const MainWindow& janela) { return janela.findChild<QLabel*>(QStringLiteral("resumo_revisao"))->text(); }

// Null when no action has that object name; the name has to match the one set in the window.
QAction* acao(const MainWindow& janela, const char* nome)
{
    return janela.findChild<QAction*>(QString::fromLatin1(nome));
}

// Relative luminance and contrast ratio as WCAG 2 defines them.
double luminancia(const QColor& cor)
{
    // Undoes the sRGB curve for one channel between 0 and 1. The three weights below add up to 1,
    // so white gives 1 and black gives 0.
    const auto linear = [](double c) { return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    return 0.2126 * linear(cor.redF()) + 0.7152 * linear(cor.greenF()) + 0.0722 * linear(cor.blueF());
}

// The lighter colour goes on top, so the order of the arguments does not matter. White on black
// gives 1.05 / 0.05 = 21, the largest ratio; two equal colours give 1.
double contraste(const QColor& a, const QColor& b)
{
    const double la = luminancia(a);
    const double lb = luminancia(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

} // namespace

// Each test function builds its own MainWindow as a local variable on top of the folder and the
// simulated dialogues from init(). The window is therefore gone before cleanup() takes those two
// away.
class TestListaRecibos : public QObject {
    Q_OBJECT

    std::unique_ptr<teste::DiretorioTemporario> dir_;
    // Declared after dir_, so it is also destroyed before it if the members are released by the
    // destructor.
    std::unique_ptr<dialogos::Simulacao> simulacao_;

    // Draws the payslip in the test's folder and returns its full path.
    QString desenhar(const QString& nome, const teste::Pagina& pagina)
    {
        // A failed write gives an empty path instead of stopping the test here.
        const QString caminho = dir_->caminho(nome);
        return teste::escrever_pdf(caminho, { pagina }) ? caminho : QString();
    }

    // Numbers run from 1 to n and tie the file to its content: prefix "r" with n = 2 gives r1.pdf
    // and r2.pdf, drawn from recibo_exemplo(1) and recibo_exemplo(2).
    // lista_muda_durante_a_revisao() relies on that to tell whose reading an item holds.
    QStringList desenhar_varios(const QString& prefixo, int n)
    {
        QStringList caminhos;
        for (int i = 1; i <= n; ++i) {
            caminhos << desenhar(QStringLiteral("%1%2.pdf").arg(prefixo).arg(i), teste::recibo_exemplo(i));
        }
        return caminhos;
    }

    // The answer has to be set before selecionar_pdfs() asks for files. The call returns without
    // waiting for the review, so a test that needs the readings calls revista() next.
    void escolher(MainWindow& janela, const QStringList& ficheiros)
    {
        simulacao_->responder_ficheiros(ficheiros);
        janela.selecionar_pdfs();
    }

private Q_SLOTS:
    void init()
    {
        dir_ = std::make_unique<teste::DiretorioTemporario>();
        simulacao_ = std::make_unique<dialogos::Simulacao>();
        // Complete enough for the checks, its password readable; no server
        // listens on port 1.
        teste::escrever_ficheiro(QString::fromLatin1(CONFIG_FILE),
            R"({"email_remetente":"rh@empresa.pt","servidor":"127.0.0.1","porta":"1","senha_encriptada":")"
                + encriptar_senha(QStringLiteral("segredo")).token.toLatin1()
                + R"(","assunto":"Recibo {mes}","corpo":"Segue o recibo."})");
    }

    // Qt Test also calls this after a failed check. The order is the reverse of init().
    void cleanup()
    {
        simulacao_.reset();
        dir_.reset();
    }

    void tabela_da_revisao();
    void pergunta_antes_de_enviar_sinalizados();
    void envio_espera_pela_revisao();
    void lista_muda_durante_a_revisao();
    void teclas_e_menu();
    void marcas_legiveis_no_fundo_escuro();
};

// Follows the reading of each file into its item's data roles and then into the summary, and
// checks that the flags are worked out again when an item goes away.
void TestListaRecibos::tabela_da_revisao()
{
    // What one file contains and what its item should hold afterwards. An empty email stands for a
    // payslip in which no address is found.
    struct Caso {
        QString nome;
        teste::Pagina pagina;
        QString email;
        QString funcionario;
        Sinais sinais;
    };
    // Two pairs share an address, which makes 4 repeated files, since files are counted and not
    // addresses. The second pair differs only in letter case, and so does the sender's own
    // address, so both comparisons must ignore case. One file has no address, which leaves 6 of 7
    // with one, and bruno.pdf is the plain case without flags.
    const QList<Caso> casos {
        { "rh primeiro 1.pdf", teste::recibo_rh_primeiro(1), "rh.geral@empresa.pt", "Funcionário 1 Exemplo",
            Sinal::Repetido },
        { "rh primeiro 2.pdf", teste::recibo_rh_primeiro(2), "rh.geral@empresa.pt", "Funcionário 2 Exemplo",
            Sinal::Repetido },
        { "ana.pdf", teste::recibo_exemplo(3), "funcionario3@empresa.pt", "Funcionário 3 Exemplo", Sinal::Repetido },
        { "ana corrigido.pdf", teste::recibo_com_email(3, QStringLiteral("Funcionario3@Empresa.pt")),
            "Funcionario3@Empresa.pt", "Funcionário 3 Exemplo", Sinal::Repetido },
        { "sem endereço.pdf", { { teste::linha(QStringLiteral("Recibo")), teste::linha(QStringLiteral("Nome")) } }, {},
            {}, Sinal::SemEndereco },
        { "próprio.pdf", teste::recibo_com_email(6, QStringLiteral("RH@empresa.pt")), "RH@empresa.pt",
            "Funcionário 6 Exemplo", Sinal::Remetente },
        { "bruno.pdf", teste::recibo_exemplo(7), "funcionario7@empresa.pt", "Funcionário 7 Exemplo", {} },
    };
    QStringList caminhos;
    for (const Caso& c : casos) {
        caminhos << desenhar(c.nome, c.pagina);
    }
    // The order of casos is also the row order, which lets the loop below use one index for both.
    MainWindow janela;
    escolher(janela, caminhos);
    QVERIFY(revista(janela));

    // The items keep their paths as text, in the order chosen.
    QCOMPARE(itens(janela.lista), caminhos);
    for (int i = 0; i < casos.size(); ++i) {
        const QListWidgetItem* item = janela.lista->item(i);
        const QByteArray onde = casos[i].nome.toUtf8();
        QVERIFY2(item->data(recibos::Lido).toBool(), onde);
        // The address keeps the spelling of the payslip, capitals included, although the flags
        // ignore case.
        QCOMPARE(item->data(recibos::Email).toString(), casos[i].email);
        // A missing address is a null value and not an empty text; toString() gives the same for
        // both, so the line above cannot tell them apart.
        QCOMPARE(item->data(recibos::Email).isNull(), casos[i].email.isEmpty());
        QCOMPARE(item->data(recibos::NomeFunc).toString(), casos[i].funcionario);
        // The item stores the flags as a plain number, which is turned back into Sinais so that a
        // failure compares flags with flags.
        QCOMPARE(Sinais::fromInt(item->data(recibos::SinaisRevisao).toUInt()), casos[i].sinais);
        QCOMPARE(item->toolTip(), caminhos[i]);
    }
    QCOMPARE(resumo(janela),
        QStringLiteral(
            "7 recibos · 6 com endereço · 1 sem endereço · 4 com endereço repetido · 1 para o próprio remetente"));

    // Removing one of a pair leaves the other alone.
    delete janela.lista->takeItem(0);
    // The first of the rh.geral pair is gone: 7 files become 6, 6 addresses become 5, and only the
    // ana pair is still repeated, so 4 becomes 2. The check is retried because the summary may
    // follow the removal a little later.
    QTRY_COMPARE(resumo(janela),
        QStringLiteral(
            "6 recibos · 5 com endereço · 1 sem endereço · 2 com endereço repetido · 1 para o próprio remetente"));
    // Row 0 is now the other file of that pair, whose address is no longer shared, so it must have
    // lost its flag.
    QVERIFY(!Sinais::fromInt(janela.lista->item(0)->data(recibos::SinaisRevisao).toUInt()));
    QVERIFY(simulacao_->mensagens().empty());
}

// One file of each kind that matters here: ana.pdf has no flag, sem.pdf has no address and
// próprio.pdf goes to the sender. The review is complete before the press, unlike in
// envio_espera_pela_revisao().
void TestListaRecibos::pergunta_antes_de_enviar_sinalizados()
{
    const QStringList caminhos { desenhar(QStringLiteral("ana.pdf"), teste::recibo_exemplo(1)),
        desenhar(QStringLiteral("sem.pdf"), { { teste::linha(QStringLiteral("Recibo")) } }),
        desenhar(QStringLiteral("próprio.pdf"), teste::recibo_com_email(2, QStringLiteral("rh@empresa.pt"))) };
    MainWindow janela;
    // With the month and the year filled in, the press gets as far as the question.
    janela.mes->setText(QStringLiteral("Março"));
    janela.ano->setText(QStringLiteral("2026"));
    escolher(janela, caminhos);
    QVERIFY(revista(janela));

    janela.enviar_todos();

    const Mensagens& mensagens = simulacao_->mensagens();
    // The size is checked before the first element is read; QCOMPARE leaves the function on
    // failure, so the index below is valid.
    QCOMPARE(mensagens.size(), std::size_t { 1 });
    const dialogos::Mensagem& pergunta = mensagens[0];
    QCOMPARE(pergunta.tipo, dialogos::Mensagem::Tipo::Pergunta);
    QCOMPARE(pergunta.titulo, QStringLiteral("Rever envio"));
    // Two of the three files have an address, ana.pdf and próprio.pdf. Only flagged files are
    // listed under the summary, in list order, so ana.pdf must not appear.
    QCOMPARE(pergunta.texto,
        QStringLiteral("3 recibos · 2 com endereço · 1 sem endereço · 0 com endereço repetido · "
                       "1 para o próprio remetente\n\n"
                       "sem.pdf → sem endereço\n"
                       "próprio.pdf → rh@empresa.pt (próprio remetente)"));
    QCOMPARE(pergunta.sim, QStringLiteral("Enviar mesmo assim"));
    QCOMPARE(pergunta.nao, QStringLiteral("Cancelar"));
    // The refusal is the default button, so confirming without reading does not send.
    QCOMPARE(pergunta.padrao, dialogos::Botao::Nao);

    // Cancelar (the default): nothing written, nothing started.
    QVERIFY(!janela.a_enviar());
    QVERIFY(!QFileInfo::exists(QString::fromLatin1(LOG_FILE)));
    QCOMPARE(janela.progress->value(), 0);
    QCOMPARE(teste::sem_atalho(janela.btn_enviar->text()), QStringLiteral("Enviar Emails"));
    QCOMPARE(janela.statusBar()->currentMessage(), QString());
}

// Covers a press that comes while files are still unread: it is kept, the window shows the sending
// state, and the question follows once the reading is complete. The second half withdraws such a
// press.
void TestListaRecibos::envio_espera_pela_revisao()
{
    // Thirty files with different addresses and one without give the 31, 30, 1 and 0 of the
    // expected summary.
    QStringList caminhos = desenhar_varios(QStringLiteral("r"), 30);
    caminhos << desenhar(QStringLiteral("sem.pdf"), { { teste::linha(QStringLiteral("Recibo")) } });
    MainWindow janela;
    janela.mes->setText(QStringLiteral("Março"));
    janela.ano->setText(QStringLiteral("2026"));
    escolher(janela, caminhos);

    // Pressed before a single file was read: the question waits for all of them.
    janela.enviar_todos();
    // No event loop has run since the files were chosen, so the press can only be waiting at this
    // point.
    QVERIFY(simulacao_->mensagens().empty());
    QVERIFY(janela.a_enviar());
    QCOMPARE(janela.statusBar()->currentMessage(), QStringLiteral("A ler os recibos antes de enviar…"));
    QCOMPARE(teste::sem_atalho(janela.btn_enviar->text()), QStringLiteral("Parar"));
    QCOMPARE(teste::problemas_de_atalhos(janela), QStringList {}); // "Parar" has a key of its own
    // The waiting press refers to the list as it stands, so the ways to change it are closed until
    // the question has been answered.
    QVERIFY(!janela.btn_sel->isEnabled() && !janela.btn_conf->isEnabled());
    QVERIFY(!acao(janela, "acao_remover")->isEnabled());

    // Waiting runs the event loop, which lets the readings arrive and the question follow them.
    QVERIFY(QTest::qWaitFor([&] { return !simulacao_->mensagens().empty(); }, 60000));
    QCOMPARE(simulacao_->mensagens().size(), std::size_t { 1 });
    QVERIFY(simulacao_->mensagens()[0].texto.startsWith(
        QStringLiteral("31 recibos · 30 com endereço · 1 sem endereço · 0 com endereço repetido\n\n"
                       "sem.pdf → sem endereço")));
    // The question was answered with its default, so the press is over and the controls are
    // released again.
    QVERIFY(!janela.a_enviar());
    QCOMPARE(teste::sem_atalho(janela.btn_enviar->text()), QStringLiteral("Enviar Emails"));
    QVERIFY(janela.btn_sel->isEnabled() && janela.btn_conf->isEnabled());

    // "Parar" while waiting drops the press: no question once the reading ends.
    simulacao_->limpar();
    // The earlier question was cleared first, so the empty check at the end speaks for this second
    // round alone. Choosing the same files again starts a new reading to wait for.
    escolher(janela, caminhos);
    janela.enviar_todos();
    QVERIFY(janela.a_enviar());
    // The same button that started the press now stops it, hence a real click on btn_enviar and
    // not a call to enviar_todos().
    QTest::mouseClick(janela.btn_enviar, Qt::LeftButton);
    QVERIFY(!janela.a_enviar());
    QCOMPARE(janela.statusBar()->currentMessage(), QString());
    // The reading has to finish before the next check; while files are unread there would be no
    // question even if the press were still pending.
    QVERIFY(revista(janela));
    QVERIFY(simulacao_->mensagens().empty());
    QVERIFY(!QFileInfo::exists(QString::fromLatin1(LOG_FILE)));
}

// Changes the list in three ways, with a new choice, removals and a rewritten file, and checks
// each time that a reading ends up with the file it came from.
void TestListaRecibos::lista_muda_durante_a_revisao()
{
    const QStringList antigos = desenhar_varios(QStringLiteral("antigo"), 40);
    MainWindow janela;
    // True from the first reading onwards. Waiting for this and not for revista() lets the list
    // change while others of the 40 files are likely still unread.
    const auto algum_lido = [&] {
        for (int i = 0; i < janela.lista->count(); ++i) {
            if (janela.lista->item(i)->data(recibos::Lido).toBool()) {
                return true;
            }
        }
        return false;
    };

    // A new choice while the old one is being read: only the new files' readings land.
    escolher(janela, antigos);
    QVERIFY(QTest::qWaitFor(algum_lido, 60000));
    const QStringList novos { desenhar(QStringLiteral("novo1.pdf"), teste::recibo_com_email(1, "novo1@x.pt")),
        desenhar(QStringLiteral("novo2.pdf"), teste::recibo_com_email(2, "novo2@x.pt")) };
    escolher(janela, novos);
    QVERIFY(revista(janela));
    // A new choice replaces the list instead of adding to it.
    QCOMPARE(itens(janela.lista), novos);
    QCOMPARE(janela.lista->item(0)->data(recibos::Email).toString(), QStringLiteral("novo1@x.pt"));
    QCOMPARE(janela.lista->item(1)->data(recibos::Email).toString(), QStringLiteral("novo2@x.pt"));
    QCOMPARE(resumo(janela), QStringLiteral("2 recibos · 2 com endereço · 0 sem endereço · 0 com endereço repetido"));

    // Items removed while reading: every other item gets its own file's reading.
    escolher(janela, antigos);
    QVERIFY(QTest::qWaitFor(algum_lido, 60000));
    for (int i = 0; i < 10; ++i) {
        // takeItem() hands the item over to the caller, who must delete it. The rows below move up
        // each time, so row 0 ten times removes the first ten files.
        delete janela.lista->takeItem(0);
    }
    QVERIFY(revista(janela));
    QCOMPARE(itens(janela.lista), antigos.mid(10));
    for (int i = 0; i < janela.lista->count(); ++i) {
        QCOMPARE(janela.lista->item(i)->data(recibos::Email).toString(),
            QStringLiteral("funcionario%1@empresa.pt").arg(i + 11));
    }

    // The same path chosen again is read again: the file may have changed.
    QVERIFY(teste::escrever_pdf(novos[0], { teste::recibo_com_email(1, "corrigido@x.pt") }));
    escolher(janela, { novos[0] });
    QVERIFY(revista(janela));
    QCOMPARE(janela.lista->item(0)->data(recibos::Email).toString(), QStringLiteral("corrigido@x.pt"));
}

void TestListaRecibos::teclas_e_menu()
{
    // The last path is never drawn, so the list holds an item whose file does not exist.
    const QStringList caminhos { desenhar(QStringLiteral("ana.pdf"), teste::recibo_exemplo(1)),
        desenhar(QStringLiteral("bruno.pdf"), teste::recibo_exemplo(2)), dir_->caminho(QStringLiteral("falta.pdf")) };
    MainWindow janela;
    escolher(janela, caminhos);
    janela.show();
    // Focus and key handling need a window that is really on screen, so nothing is pressed before
    // it is exposed.
    QVERIFY(QTest::qWaitForWindowExposed(&janela));
    janela.lista->setFocus();

    janela.lista->setCurrentRow(0);
    // Return is the main key and Enter, used further down, the one on the keypad; both have to
    // open the current item.
    QTest::keyClick(janela.lista, Qt::Key_Return);
    // A real double-click begins with a press, which the view needs to see.
    const QPoint segundo = janela.lista->visualItemRect(janela.lista->item(1)).center();
    QTest::mouseClick(janela.lista->viewport(), Qt::LeftButton, {}, segundo);
    QTest::mouseDClick(janela.lista->viewport(), Qt::LeftButton, {}, segundo);
    // Exactly two openings for one key press and one double-click: the single click before the
    // double-click must not open the file as well.
    QCOMPARE(simulacao_->abertos(), (QStringList { caminhos[0], caminhos[1] }));
    QCOMPARE(janela.lista->currentRow(), 1);

    // Enter in the month field is no request to open anything.
    janela.mes->setFocus();
    QTest::keyClick(janela.mes, Qt::Key_Enter);
    QCOMPARE(simulacao_->abertos().size(), 2);

    janela.lista->setFocus();
    janela.lista->setCurrentRow(2);
    QTest::keyClick(janela.lista, Qt::Key_Enter);
    // Still two: a missing file is reported in a message and never handed over to be opened.
    QCOMPARE(simulacao_->abertos().size(), 2);
    QCOMPARE(simulacao_->mensagens().size(), std::size_t { 1 });
    QCOMPARE(simulacao_->mensagens()[0].titulo, QStringLiteral("Erro"));
    QCOMPARE(simulacao_->mensagens()[0].texto, QStringLiteral("O ficheiro não foi encontrado:\n") + caminhos[2]);

    // The menu key opens the list's menu at the current item.
    QStringList menu;
    // Set up before the event is sent, because an open menu can hold up the code that opened it.
    // The callback notes the entries, marks disabled ones with " (inativo)" and closes the menu so
    // that the test can go on.
    QTimer::singleShot(100, this, [&] {
        if (auto* aberto = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            for (const QAction* a : aberto->actions()) {
                if (!a->isSeparator()) {
                    menu << a->text() + (a->isEnabled() ? QString() : QStringLiteral(" (inativo)"));
                }
            }
            aberto->close();
        }
    });
    // What the platform hands the window for the menu key.
    QContextMenuEvent tecla(QContextMenuEvent::Keyboard, QPoint(), QPoint());
    // Sent to the window and not to the list, so the focus set above decides which widget receives
    // it.
    QCoreApplication::sendEvent(janela.windowHandle(), &tecla);
    QTRY_VERIFY(!menu.isEmpty());
    // Nothing has been sent yet, so there are no failed files to keep and that entry is disabled.
    QCOMPARE(menu,
        (QStringList { QStringLiteral("Abrir PDF"), QStringLiteral("Remover da lista"),
            QStringLiteral("Manter só os que falharam (inativo)"), QStringLiteral("Enviar teste para mim") }));

    // Delete removes the selected items, one or several.
    janela.lista->setCurrentRow(0);
    // Making row 0 current also selects it, and the selection is what the key acts on; bruno.pdf
    // and falta.pdf stay.
    QTest::keyClick(janela.lista, Qt::Key_Delete);
    QCOMPARE(itens(janela.lista), caminhos.mid(1));
    janela.lista->selectAll();
    QTest::keyClick(janela.lista, Qt::Key_Delete);
    QCOMPARE(janela.lista->count(), 0);
    // An empty list has an empty summary, not one full of zeros.
    QTRY_COMPARE(resumo(janela), QString());
}

// Gathers the marks of four flags and four sending states in one list, so that symbols are
// compared across both groups: a flag may not share its symbol with a state.
void TestListaRecibos::marcas_legiveis_no_fundo_escuro()
{
    QList<recibos::Marca> marcas;
    for (const Sinal s : { Sinal::SemEndereco, Sinal::Repetido, Sinal::Remetente, Sinal::JaEnviado }) {
        marcas << recibos::marca(s);
    }
    for (const Estado e : { Estado::Enviado, Estado::Falhou, Estado::NaoTentado, Estado::Aceite }) {
        marcas << recibos::marca(e);
    }
    // Pins the background the colours were checked against. Its luminance is about 0.015, so a
    // ratio of 4.5 asks for a mark of at least 4.5 × 0.065 − 0.05, about 0.24. A darker mark
    // cannot pass, since even black reaches only about 1.3.
    QCOMPARE(estilo::fundo, QColor(QStringLiteral("#202124")));
    QStringList simbolos;
    for (const recibos::Marca& m : marcas) {
        // Never colour alone: each mark has its own symbol and a word.
        QVERIFY2(!m.simbolo.isEmpty() && !simbolos.contains(m.simbolo), qPrintable(m.texto));
        QVERIFY(!m.texto.isEmpty());
        simbolos << m.simbolo;
        // WCAG AA for normal text, on the list and on a selected item.
        QVERIFY2(contraste(m.cor, estilo::fundo) >= 4.5, qPrintable(m.texto));
        // The selected row has a background of its own, so passing on the plain list does not
        // settle this one.
        QVERIFY2(contraste(m.cor, estilo::fundo_selecionado) >= 4.5, qPrintable(m.texto));
    }
}

// The class with Q_OBJECT is defined in this source file and not in a header, so the .moc include
// below has to follow it; without it the test functions have no meta-object to be found by.
TALONIX_TEST_MAIN(TestListaRecibos)
#include "tst_lista_recibos.moc"
