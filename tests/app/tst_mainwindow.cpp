/*
 * Checks the main window from the outside: its look at start, its layout, the file choice, the
 * keyboard, the startup warnings, the help guide and the question and warning boxes. Each test
 * builds its own window after init() has removed the settings file, since the window reads that
 * file while it is built. Most tests that reach a dialog first create a dialogos::Simulacao, queue
 * the file choices in it and read back the messages it collected. The last two tests create none
 * and drive the real message box from a timer posted before the blocking call. Settings paths are
 * relative, so a test that changes the current folder has to go back.
 */
#include "app/ajuda.h"
#include "app/mainwindow.h"
#include "gui/dialogos.h"
#include "settings/erro_sistema.h"
#include "support/apoio.h"
#include "support/teclado.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocumentFragment>
#include <QTimer>
#include <QVBoxLayout>

#ifdef Q_OS_WIN
#include "support/pasta_sem_escrita.h"
#else
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#endif

using namespace talonix;

namespace {
// The text a box shows, as the clerk reads it (a blank line is drawn as a
// no-break space).
QString mostrado(const QMessageBox& caixa)
{
    // Reading the text as HTML turns escaped characters back into what is seen. A tag left
    // unescaped would vanish here, so the comparison with the original text in pergunta() also
    // proves the escaping.
    QStringList linhas = QTextDocumentFragment::fromHtml(caixa.text()).toPlainText().split(u'\n');
    for (QString& linha : linhas) {
        // trimmed() counts the no-break space as white space, so a line holding nothing else
        // becomes empty and equals the blank line of the original.
        if (linha.trimmed().isEmpty()) {
            linha.clear();
        }
    }
    return linhas.join(u'\n');
}

// Keeps the rows in list order, so comparing the result checks the order as well as the content.
QStringList itens(const QListWidget* lista)
{
    QStringList textos;
    for (int i = 0; i < lista->count(); ++i) {
        textos << lista->item(i)->text();
    }
    return textos;
}
} // namespace

// A slot ending in _data supplies the rows for the slot of the same name without the ending. Qt
// Test runs init() again before each of those rows, so they too start without a settings file.
class TestMainWindow : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The result is ignored because remove() also returns false when there was no file to delete.
    void init() { QFile::remove(QString::fromLatin1(CONFIG_FILE)); }

    void estado_inicial();
    void disposicao();
    void escolha_substitui_e_cancelar_mantem();
    void botao_abre_a_escolha();
    void teclado_data();
    void teclado();
    void atalhos_e_nomes_acessiveis();
    void config_ilegivel_avisa_depois_de_mostrar();
    void config_legivel_nao_avisa();
    void pasta_sem_escrita_avisa();
    void icone_e_guia();
    void pergunta_data();
    void pergunta();
    void caixa_larga_demais_quebra();
};

void TestMainWindow::estado_inicial()
{
    MainWindow janela;
    QCOMPARE(janela.windowTitle(), QStringLiteral("Talonix_V1_6"));
    QCOMPARE(janela.styleSheet(), QStringLiteral("background-color: #202124; color: white;"));
    QCOMPARE(janela.size(), QSize(900, 600));
    // Both checks are needed: with no settings file the window must hold an object, and that
    // object must have no members.
    QVERIFY(janela.config.is_object());
    QVERIFY(janela.config.empty());
    QVERIFY(janela.mes->text().isEmpty());
    QVERIFY(janela.ano->text().isEmpty());
    QCOMPARE(janela.lista->count(), 0);
    QCOMPARE(janela.progress->minimum(), 0);
    QCOMPARE(janela.progress->maximum(), 100);
    QCOMPARE(janela.progress->value(), 0);
    // format() is the template and text() the result: with the range 0 to 100 and the value 0,
    // "%p%" is drawn as "0%".
    QCOMPARE(janela.progress->format(), QStringLiteral("%p%"));
    QCOMPARE(janela.progress->text(), QStringLiteral("0%"));
    QCOMPARE(janela.progress->styleSheet(),
        QStringLiteral("QProgressBar { background-color: #333; color: white; border: 1px solid #555; "
                       "height: 18px; border-radius: 4px; text-align: center; }"
                       "QProgressBar::chunk { background-color: #4CAF50; width: 10px; }"));
    // Button texts are compared through sem_atalho, so the expected strings carry no "&"; the keys
    // themselves are tried in teclado().
    QCOMPARE(teste::sem_atalho(janela.btn_sel->text()), QStringLiteral("Selecionar PDFs"));
    QCOMPARE(teste::sem_atalho(janela.btn_enviar->text()), QStringLiteral("Enviar Emails"));
    QCOMPARE(
        janela.btn_enviar->styleSheet(), QStringLiteral("background-color:#4CAF50; color:white; font-weight:bold;"));
    QCOMPARE(teste::sem_atalho(janela.btn_conf->text()), QStringLiteral("Definições"));
    QCOMPARE(janela.btn_conf->styleSheet(), QStringLiteral("background-color:#4285F4; color:white; font-weight:bold;"));

    // The footer is looked up by its object name. findChild() gives null for an unknown name, so
    // the check has to come before the first use.
    const auto* rodape = janela.findChild<QLabel*>(QStringLiteral("rodape"));
    QVERIFY(rodape);
    QCOMPARE(
        rodape->text(), QStringLiteral("Talonix · envio de recibos de vencimento por email · © 2026 Equipa Talonix"));
    QCOMPARE(rodape->alignment(), Qt::AlignCenter);
    QCOMPARE(rodape->styleSheet(), QStringLiteral("color: #888; font-size: 11px; margin-top: 6px;"));
}

// Walks the layout by position: grid, list, button row, progress bar, footer. Adding or moving a
// row shifts these indexes.
void TestMainWindow::disposicao()
{
    MainWindow janela;
    auto* vertical = qobject_cast<QVBoxLayout*>(janela.centralWidget()->layout());
    QVERIFY(vertical);
    QCOMPARE(vertical->count(), 5);

    // layout() is null for an item that holds a widget, so this cast also proves that the first
    // row is a nested layout.
    auto* grelha = qobject_cast<QGridLayout*>(vertical->itemAt(0)->layout());
    QVERIFY(grelha);
    QCOMPARE(grelha->rowCount(), 1);
    // The two labels are reached by their cell and known by their text; each stands in the column
    // just left of its field.
    QCOMPARE(teste::sem_atalho(qobject_cast<QLabel*>(grelha->itemAtPosition(0, 0)->widget())->text()),
        QStringLiteral("Mês:"));
    QCOMPARE(grelha->itemAtPosition(0, 1)->widget(), janela.mes);
    QCOMPARE(teste::sem_atalho(qobject_cast<QLabel*>(grelha->itemAtPosition(0, 2)->widget())->text()),
        QStringLiteral("Ano:"));
    QCOMPARE(grelha->itemAtPosition(0, 3)->widget(), janela.ano);
    QCOMPARE(grelha->itemAtPosition(0, 4)->widget(), janela.btn_sel);

    QCOMPARE(vertical->itemAt(1)->widget(), janela.lista);
    auto* botoes = qobject_cast<QHBoxLayout*>(vertical->itemAt(2)->layout());
    QVERIFY(botoes);
    QCOMPARE(botoes->count(), 2);
    QCOMPARE(botoes->itemAt(0)->widget(), janela.btn_enviar);
    QCOMPARE(botoes->itemAt(1)->widget(), janela.btn_conf);
    QCOMPARE(vertical->itemAt(3)->widget(), janela.progress);
    QCOMPARE(vertical->itemAt(4)->widget()->objectName(), QStringLiteral("rodape"));

    // The list takes the spare height: when the window grows, only it grows.
    janela.show();
    // The heights read next are real ones only once the window is on screen and its layout has
    // been applied.
    QVERIFY(QTest::qWaitForWindowExposed(&janela));
    const int lista_antes = janela.lista->height();
    const int barra_antes = janela.progress->height();
    janela.resize(900, 800);
    // The window grows from 600 to 800, and all 200 pixels must reach the list; a share given to
    // another row would leave it short. The resize may take effect later, so the comparison is
    // retried.
    QTRY_COMPARE(janela.lista->height(), lista_antes + 200);
    QCOMPARE(janela.progress->height(), barra_antes);
}

void TestMainWindow::escolha_substitui_e_cancelar_mantem()
{
    // Stands in for the dialogs while it lives. With no answer queued, a file choice counts as
    // cancelled.
    dialogos::Simulacao simulacao;
    MainWindow janela;

    janela.selecionar_pdfs(); // cancelled with an empty list
    QCOMPARE(janela.lista->count(), 0);

    // Deliberately not in alphabetical order, and with a space and accents in one path, so that
    // sorting or altering the paths would show.
    const QStringList primeira { QStringLiteral("/recibos/b.pdf"), QStringLiteral("/recibos/a.pdf"),
        QStringLiteral("/outra pasta/Março ção.pdf") };
    // One queued answer serves one choice, which is why the call after the next comparison is a
    // cancelled one.
    simulacao.responder_ficheiros(primeira);
    janela.selecionar_pdfs();
    QCOMPARE(itens(janela.lista), primeira);

    janela.selecionar_pdfs(); // cancelled: the list stays
    QCOMPARE(itens(janela.lista), primeira);

    // Replacing leaves one row; appending to the three earlier ones would leave four.
    const QStringList segunda { QStringLiteral("/x/c.pdf") };
    simulacao.responder_ficheiros(segunda);
    janela.selecionar_pdfs();
    QCOMPARE(itens(janela.lista), segunda);
    QVERIFY(simulacao.mensagens().empty());
}

// Goes through the button's click rather than calling selecionar_pdfs() directly, so it covers the
// connection between the two.
void TestMainWindow::botao_abre_a_escolha()
{
    dialogos::Simulacao simulacao;
    MainWindow janela;
    simulacao.responder_ficheiros({ QStringLiteral("/x/a.pdf") });
    QTest::mouseClick(janela.btn_sel, Qt::LeftButton);
    QCOMPARE(itens(janela.lista), QStringList { QStringLiteral("/x/a.pdf") });
}

// Key and modifier travel as plain int and are turned back into Qt types in teclado().
void TestMainWindow::teclado_data()
{
    QTest::addColumn<QString>("alvo"); // the widget the key goes to; empty: the list
    QTest::addColumn<int>("tecla");
    QTest::addColumn<int>("modificador");
    // The text visto() must arrive at, its parts joined by " | ".
    QTest::addColumn<QString>("efeito");
    const int alt = Qt::AltModifier;
    const int nenhum = Qt::NoModifier;
    QTest::newRow("Alt+M") << QString() << int(Qt::Key_M) << alt << "foco: mes";
    QTest::newRow("Alt+A") << QString() << int(Qt::Key_A) << alt << "foco: ano";
    QTest::newRow("Alt+S") << QString() << int(Qt::Key_S) << alt << "lista: /x/a.pdf";
    // With no settings, sending gives a warning and also opens the settings dialog, hence two
    // parts. Their order is the one visto() builds, not proof of which came first.
    QTest::newRow("Alt+E") << QString() << int(Qt::Key_E) << alt
                           << "aviso: Definições de conta de email incorretas. | Definições da Conta de Email";
    QTest::newRow("Alt+D") << QString() << int(Qt::Key_D) << alt << "Definições da Conta de Email";
    // A text field takes no Alt key for itself.
    QTest::newRow("Alt+D no Mês") << "mes" << int(Qt::Key_D) << alt << "Definições da Conta de Email";
    // Return on the focused button presses it, as Space does.
    QTest::newRow("Enter em Selecionar PDFs") << "btn_sel" << int(Qt::Key_Return) << nenhum << "lista: /x/a.pdf";
    QTest::newRow("Enter em Enviar Emails")
        << "btn_enviar" << int(Qt::Key_Return) << nenhum
        << "aviso: Definições de conta de email incorretas. | Definições da Conta de Email";
    // Key_Enter is the key on the numeric pad and Key_Return the main one, so the rows cover both.
    QTest::newRow("Enter em Definições") << "btn_conf" << int(Qt::Key_Enter) << nenhum
                                         << "Definições da Conta de Email";
}

// Every button of the window answers its access key and, focused, Return;
// each label's key goes to its field.
void TestMainWindow::teclado()
{
    QFETCH(QString, alvo);
    QFETCH(int, tecla);
    QFETCH(int, modificador);
    QFETCH(QString, efeito);
    dialogos::Simulacao simulacao;
    MainWindow janela;
    janela.show();
    // Keyboard focus and access keys work only in the active window, so being visible is not
    // enough here.
    QVERIFY(QTest::qWaitForWindowActive(&janela));
    // Queued for every row, used or not: a choice opened by the wrong key would then show up as a
    // "lista:" part.
    simulacao.responder_ficheiros({ QStringLiteral("/x/a.pdf") });
    // The settings dialog runs modally: its title noted, then closed.
    QString dialogo_visto;
    // The dialog blocks its caller until it is closed, and the moment it opens is not known, so a
    // repeating timer looks for it every 10 ms.
    QTimer fechar;
    connect(&fechar, &QTimer::timeout, this, [&] {
        if (auto* dialogo = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
            dialogo_visto = dialogo->windowTitle();
            dialogo->reject();
        }
    });
    // Has to run before the key is sent: the dialog may open inside keyClick(), which would then
    // not return until the timer had closed it.
    fechar.start(10);
    // Sums up what has happened so far in one string, so a row also fails on an effect it did not
    // expect. It is called again at each retry, when a warning may be there but the dialog not yet
    // seen.
    const auto visto = [&] {
        QStringList v;
        for (const dialogos::Mensagem& m : simulacao.mensagens()) {
            v << QStringLiteral("aviso: ") + m.texto;
        }
        if (!dialogo_visto.isEmpty()) {
            v << dialogo_visto;
        }
        if (janela.lista->count() > 0) {
            v << QStringLiteral("lista: ") + janela.lista->item(0)->text();
        }
        // The focus is reported only when nothing else happened; otherwise it would be added to
        // the button rows too.
        if (v.isEmpty() && QApplication::focusWidget()) {
            v << QStringLiteral("foco: ") + QApplication::focusWidget()->objectName();
        }
        return v.join(QStringLiteral(" | "));
    };
    // alvo is an object name, so the window's widgets must keep the names used in the rows. The
    // list is the default because it is neither of the two fields an access key should reach.
    QWidget* destino = alvo.isEmpty() ? janela.lista : janela.findChild<QWidget*>(alvo);
    QVERIFY(destino);
    destino->setFocus();
    QTest::keyClick(destino, Qt::Key(tecla), Qt::KeyboardModifiers(modificador));
    // An access key clicks its button a moment later, as a click is shown.
    QTRY_COMPARE(visto(), efeito);
}

// Each button and labelled field has an access key of its own, before a run
// and while one runs ("Parar"), and a screen reader names every field.
void TestMainWindow::atalhos_e_nomes_acessiveis()
{
    MainWindow janela;
    janela.show();
    QVERIFY(QTest::qWaitForWindowExposed(&janela));
    // Compared with an empty list rather than tested for emptiness, so that a failure reports on
    // the problems found.
    QCOMPARE(teste::problemas_de_atalhos(janela), QStringList {});
    // After the access key check the send button must show its idle text.
    QCOMPARE(teste::sem_atalho(janela.btn_enviar->text()), QStringLiteral("Enviar Emails"));
    // The whole map is compared, so a missing name, a wrong one and an extra named field all fail.
    const QMap<QString, QString> nomes { { QStringLiteral("mes"), QStringLiteral("Mês") },
        { QStringLiteral("ano"), QStringLiteral("Ano") } };
    QCOMPARE(teste::nomes_acessiveis(&janela), nomes);
}

void TestMainWindow::config_ilegivel_avisa_depois_de_mostrar()
{
    dialogos::Simulacao simulacao;
    // Written before the window is built, since the settings are loaded during construction.
    teste::escrever_ficheiro(QString::fromLatin1(CONFIG_FILE), "{ isto não é JSON");
    MainWindow janela;
    QVERIFY(janela.config.empty());
    // Nothing may be reported yet: a box raised during construction would come before the window
    // it belongs to is visible.
    QVERIFY(simulacao.mensagens().empty());

    janela.show();
    // The warning arrives through the event loop after show(), so it is waited for.
    QTRY_COMPARE(simulacao.mensagens().size(), std::size_t { 1 });
    const auto& aviso = simulacao.mensagens().front();
    QCOMPARE(aviso.tipo, dialogos::Mensagem::Tipo::Aviso);
    QCOMPARE(aviso.titulo, QStringLiteral("Aviso"));
    // Only the fixed start and end are compared; the reason between them is left free.
    QVERIFY(aviso.texto.startsWith(QStringLiteral("Não foi possível ler o ficheiro config.json: ")));
    QVERIFY(aviso.texto.endsWith(QStringLiteral("\nAs definições não foram carregadas.")));
    // A file that could not be read must stay byte for byte as it was, so that the clerk can still
    // repair it.
    QCOMPARE(teste::ler_ficheiro(QString::fromLatin1(CONFIG_FILE)), QByteArray("{ isto não é JSON"));

    // Shown once, not at every show.
    janela.hide();
    janela.show();
    // A message that must not come cannot be waited for, so the event loop runs for 50 ms to give
    // a second one time to appear.
    QTest::qWait(50);
    QCOMPARE(simulacao.mensagens().size(), std::size_t { 1 });
}

// The counterpart of the unreadable file: valid JSON gives no warning, and its value is available
// from config.
void TestMainWindow::config_legivel_nao_avisa()
{
    dialogos::Simulacao simulacao;
    teste::escrever_ficheiro(QString::fromLatin1(CONFIG_FILE), R"({"servidor": "smtp.x.pt"})");
    MainWindow janela;
    janela.show();
    QTest::qWait(50);
    QVERIFY(simulacao.mensagens().empty());
    QCOMPARE(valor(janela.config, "servidor"), QStringLiteral("smtp.x.pt"));
    // The check that the folder takes files leaves nothing behind.
    QCOMPARE(QDir().entryList(QDir::Files | QDir::Hidden), QStringList { QString::fromLatin1(CONFIG_FILE) });
}

// Started where it cannot write (Program Files, a colleague's share), the window
// says so at once, with the folder and what to do, not only at the first save.
void TestMainWindow::pasta_sem_escrita_avisa()
{
    // Kept so that the tests that follow find their relative paths in the usual folder again.
    const QString anterior = QDir::currentPath();
#ifdef Q_OS_WIN
    const QString pasta = QDir::current().filePath(QStringLiteral("só leitura"));
    // Lives to the end of the function, so it outlasts the window and ends after the current
    // folder has been set back.
    teste::PastaSemEscrita protecao(pasta);
    QVERIFY(protecao.aplicada());
    const QString razao = QStringLiteral("sem permissão para aceder ao ficheiro");
#else
    // Even root may create nothing in /sys; what the system answers there (a
    // read-only mount in a container) is the reason to be named.
    const QString pasta = QStringLiteral("/sys");
    // O_CREAT with O_EXCL asks for a new file, so the call must fail here; what matters is the
    // error code it leaves.
    const int criado = ::open("/sys/.talonix-teste", O_WRONLY | O_CREAT | O_EXCL, 0600);
    QCOMPARE(criado, -1);
    // The expected reason is built from the system's own answer, so the test holds for "permission
    // denied" as well as for a read-only mount.
    const QString razao = razao_do_codigo(errno, {});
#endif
    // Must precede the window, which examines the folder that is current when it starts.
    QVERIFY(QDir::setCurrent(pasta));
    dialogos::Simulacao simulacao;
    {
        // The inner scope destroys the window while the folder is still the unwritable one.
        MainWindow janela;
        janela.show();
        QTRY_COMPARE(simulacao.mensagens().size(), std::size_t { 1 });
    }
    // Done before the comparisons below, because a failing QCOMPARE leaves the function at once
    // and would keep later tests in this folder.
    QVERIFY(QDir::setCurrent(anterior));
    const auto& aviso = simulacao.mensagens().front();
    QCOMPARE(aviso.tipo, dialogos::Mensagem::Tipo::Aviso);
    QCOMPARE(aviso.titulo, QStringLiteral("Aviso"));
    // Both values go into one arg() call, which fills %1 and %2 in a single pass: a folder named
    // "a%2b" would keep its "%2". toNativeSeparators() gives backslashes on Windows.
    QCOMPARE(aviso.texto,
        QStringLiteral("Não é possível escrever na pasta de trabalho:\n%1\n(%2)\n\n"
                       "O Talonix guarda nesta pasta as definições, a chave da senha e o registo dos envios; sem "
                       "poder escrever nela, não guarda as definições nem envia recibos.\n"
                       "Feche o Talonix e abra-o pelo atalho «Talonix» do menu Iniciar, ou a partir de uma pasta "
                       "sua onde possa escrever.")
            .arg(QDir::toNativeSeparators(pasta), razao));
}

// The window carries the program's icon, and "Ajuda" (or F1) shows the guide,
// pictures included, in a window of its own that a second request brings back.
void TestMainWindow::icone_e_guia()
{
    MainWindow janela;
    QVERIFY(!janela.windowIcon().isNull());
    // Two icons cannot be compared directly, so both are drawn at 32 pixels and compared as
    // images.
    QCOMPARE(
        janela.windowIcon().pixmap(32).toImage(), QIcon(QStringLiteral(":/talonix/talonix.png")).pixmap(32).toImage());

    auto* menu = janela.findChild<QMenu*>(QStringLiteral("menu_ajuda"));
    QVERIFY(menu);
    QCOMPARE(menu->title(), QStringLiteral("Ajuda"));
    // The menu bar must hold this menu and nothing else.
    QCOMPARE(janela.menuBar()->actions(), QList<QAction*> { menu->menuAction() });
    QCOMPARE(menu->actions().size(), 1);
    QCOMPARE(menu->actions().front()->text(), QStringLiteral("Guia do Talonix"));

    janela.show();
    janela.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&janela));
    QTest::keyClick(&janela, Qt::Key_F1);
    // The guide is a window of its own but a child object of the main one, which is how it is
    // found here and counted at the end.
    auto* ajuda = janela.findChild<JanelaAjuda*>();
    QVERIFY(ajuda);
    QTRY_VERIFY(ajuda->isVisible());
    QCOMPARE(ajuda->windowTitle(), QStringLiteral("Guia do Talonix"));
    QCOMPARE(ajuda->texto->document()->firstBlock().text(), QStringLiteral("Guia do Talonix"));
    QVERIFY(ajuda->texto->toPlainText().contains(QStringLiteral("A pasta de trabalho")));

    // Every picture the guide shows is built in beside it.
    int imagens = 0;
    // In a text document a picture is a fragment with an image format, so all fragments of all
    // blocks are visited.
    for (auto bloco = ajuda->texto->document()->begin(); bloco.isValid(); bloco = bloco.next()) {
        for (auto it = bloco.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat formato = it.fragment().charFormat();
            if (!formato.isImageFormat()) {
                continue;
            }
            const QString nome = formato.toImageFormat().name();
            const QVariant recurso = ajuda->texto->loadResource(QTextDocument::ImageResource, QUrl(nome));
            // loadResource() may return a decoded image or the raw bytes of the file, so both
            // forms are accepted.
            const QImage imagem = recurso.typeId() == QMetaType::QImage ? recurso.value<QImage>()
                                                                        : QImage::fromData(recurso.toByteArray());
            QVERIFY2(!imagem.isNull(), qPrintable(nome));
            ++imagens;
        }
    }
    // Without this, a guide that had lost all its pictures would pass, as the loop would check
    // nothing.
    QVERIFY(imagens > 0);

    // Closing must hide the guide, not delete it: the same pointer is used after the menu action,
    // and the count of one shows that no second guide was made.
    ajuda->close();
    menu->actions().front()->trigger();
    QVERIFY(ajuda->isVisible());
    QCOMPARE(janela.findChildren<JanelaAjuda*>().size(), 1);
}

// The answer depends on the default button alone: with Sim as default, even Escape answers yes.
void TestMainWindow::pergunta_data()
{
    QTest::addColumn<dialogos::Botao>("padrao");
    QTest::addColumn<int>("tecla");
    QTest::addColumn<bool>("sim");
    QTest::newRow("Nao por omissao: Enter") << dialogos::Botao::Nao << int(Qt::Key_Return) << false;
    QTest::newRow("Nao por omissao: Escape") << dialogos::Botao::Nao << int(Qt::Key_Escape) << false;
    QTest::newRow("Sim por omissao: Enter") << dialogos::Botao::Sim << int(Qt::Key_Return) << true;
    QTest::newRow("Sim por omissao: Escape") << dialogos::Botao::Sim << int(Qt::Key_Escape) << true;
}

// The real box: our own button texts, every line of the text whole and shown
// as typed, and Enter and Escape both give the default answer.
void TestMainWindow::pergunta()
{
    QFETCH(dialogos::Botao, padrao);
    QFETCH(int, tecla);
    QFETCH(bool, sim);
    MainWindow janela;
    // Four lines, one of them blank, with a long name and address and with characters that HTML
    // would take as markup.
    const QString pedido = QStringLiteral("Enviar mesmo assim?\n\n"
                                          "Recibo 0007 - Maria João.pdf → maria-joao.silva-santos@empresa-exemplo.pt "
                                          "(endereço repetido, já enviado)\n"
                                          "<b>a & b</b>.pdf → sem endereço");
    // Filled in while the box is open and compared after it has closed, since a failed comparison
    // inside the lambda would leave only the lambda, not the test.
    QString titulo;
    QString texto;
    int linhas_mostradas = 0;
    QStringList botoes;
    QString omissao;
    bool escape_e_omissao = false;
    // perguntar() blocks, so this is posted first and runs once the box's own event loop turns.
    QTimer::singleShot(0, this, [&] {
        auto* caixa = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!caixa) {
            return;
        }
        titulo = caixa->windowTitle();
        texto = mostrado(*caixa);
        // The name Qt itself gives to the label that holds a message box's text.
        const auto* rotulo = caixa->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
        // Lines drawn, from the height: with a spacing of 15, a label 62 high gives 4.13, rounded
        // to 4, while one wrapped line more would give 5.
        linhas_mostradas = qRound(double(rotulo->height()) / rotulo->fontMetrics().lineSpacing());
        for (QAbstractButton* botao : caixa->buttons()) {
            botoes << botao->text();
        }
        omissao = caixa->defaultButton()->text();
        escape_e_omissao = caixa->escapeButton() == caixa->defaultButton();
        // Comes last because the key closes the box.
        QTest::keyClick(caixa, Qt::Key(tecla));
    });
    const bool resposta = dialogos::perguntar(&janela, QStringLiteral("Título"), pedido,
        QStringLiteral("Enviar mesmo assim"), QStringLiteral("Cancelar"), padrao);
    QCOMPARE(titulo, QStringLiteral("Título"));
    QCOMPARE(texto, pedido);
    // The text has three line breaks, so four lines drawn means that none was wrapped.
    QCOMPARE(linhas_mostradas, 4);
    QVERIFY(escape_e_omissao);
    QCOMPARE(resposta, sim);
    // The order of the buttons varies with the platform's style, so they are sorted before
    // comparing.
    botoes.sort();
    QCOMPARE(botoes, (QStringList { QStringLiteral("Cancelar"), QStringLiteral("Enviar mesmo assim") }));
    QCOMPARE(
        omissao, padrao == dialogos::Botao::Sim ? QStringLiteral("Enviar mesmo assim") : QStringLiteral("Cancelar"));
}

// A line wider than any box could be wraps, never cut off; the lines that
// fit stay whole beside it. The same for every box of the program.
void TestMainWindow::caixa_larga_demais_quebra()
{
    MainWindow janela;
    const QString curta
        = QStringLiteral("Recibo 0007 - Maria João.pdf — Destinatário rejeitado (SMTPRecipientsRefused)");
    // 26 characters repeated 20 times, less the last space: 519 in one line.
    const QString longa = QStringLiteral("recibo.pdf → sem endereço ").repeated(20).trimmed();
    QString texto;
    int linhas_mostradas = 0;
    QTimer::singleShot(0, this, [&] {
        auto* caixa = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!caixa) {
            return;
        }
        texto = mostrado(*caixa);
        const auto* rotulo = caixa->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
        // The short line must fit the label's width, so wrapping the long one must not break it as
        // well.
        QVERIFY(rotulo->fontMetrics().horizontalAdvance(curta) <= rotulo->width());
        linhas_mostradas = qRound(double(rotulo->height()) / rotulo->fontMetrics().lineSpacing());
        // Closes the box so that avisar() can return.
        caixa->accept();
    });
    dialogos::avisar(&janela, QStringLiteral("Resumo"), curta + u'\n' + longa);
    QCOMPARE(texto, curta + u'\n' + longa);
    // Unwrapped, the text would take two lines. More than three means that the long line alone
    // fills at least three.
    QVERIFY2(linhas_mostradas > 3, qPrintable(QString::number(linhas_mostradas)));
}

// The class with Q_OBJECT is defined in this source file, so its generated code is included right
// after.
TALONIX_TEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
