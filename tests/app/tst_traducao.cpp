/*
 * Checks the Portuguese translation of Qt's own texts from two sides. One group of tests opens
 * real Qt widgets and reads what they show: the file dialog, message box buttons, context menus
 * and key names. The other reads the .ts file and makes a test row of each message, comparing it
 * with the bytes of the installed Qt libraries and with what the running translator returns.
 * initTestCase() installs the translation first, and the rest depends on it.
 */
#include "app/traducao.h"
#include "support/apoio.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QSysInfo>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QXmlStreamReader>

#include <memory>

using namespace talonix;

namespace {

// One message element of the .ts file, together with the name of the context it stands in.
struct Mensagem {
    QString contexto;
    QString fonte;
    QString comentario;
    QString traducao;
    QString tipo; // "unfinished", "obsolete", "vanished" or empty
};

} // namespace

// Lets the type travel through addColumn() and QFETCH. The macro has to stand at global scope, so
// the unnamed namespace is closed before it and opened again after.
Q_DECLARE_METATYPE(Mensagem)

namespace {

// Returns an empty list both when the file cannot be opened and when its XML is faulty; the caller
// treats either as a failure.
QList<Mensagem> mensagens_do_ts()
{
    QFile ficheiro(QStringLiteral(TALONIX_TS_FILE));
    if (!ficheiro.open(QIODevice::ReadOnly)) {
        return {};
    }
    QList<Mensagem> mensagens;
    QString contexto;
    QXmlStreamReader xml(&ficheiro);
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement) {
            continue;
        }
        const auto nome = xml.name();
        if (nome == u"name") {
            // The name stays in force for all messages that follow, until the next context brings
            // its own.
            contexto = xml.readElementText();
        } else if (nome == u"message") {
            // The entry is added as soon as the element opens, and the elements inside it then
            // fill the last entry.
            mensagens.append({ contexto, {}, {}, {}, {} });
        } else if (nome == u"source") {
            mensagens.back().fonte = xml.readElementText();
        } else if (nome == u"comment") {
            // The disambiguation that tells apart equal source texts in one context; it is part of
            // the key when translating.
            mensagens.back().comentario = xml.readElementText();
        } else if (nome == u"translation") {
            // Attributes must be read first, because readElementText() moves the reader on to the
            // closing tag.
            mensagens.back().tipo = xml.attributes().value(QLatin1String("type")).toString();
            mensagens.back().traducao = xml.readElementText();
        }
    }
    // readElementText() also raises an error on nested elements, so a plural entry with several
    // forms would empty the whole list.
    return xml.hasError() ? QList<Mensagem> {} : mensagens;
}

// The installed Qt libraries, where every source text of ours must occur
// exactly as Qt's code passes it to the translator.
const QByteArray& bibliotecas_qt()
{
    // The libraries are read once and kept, since every row of cada_mensagem_traduzida() may
    // search them.
    static const QByteArray bytes = [] {
        QByteArray todas;
        for (const char* caminho : { TALONIX_QT_CORE, TALONIX_QT_GUI, TALONIX_QT_WIDGETS }) {
            todas += teste::ler_ficheiro(QString::fromLocal8Bit(caminho));
        }
        return todas;
    }();
    return bytes;
}

// Sorted, so a translation may change the order: "%1 de %2" and "%2: %1" both give %1, %2. Repeats
// are kept, and one digit is taken, so "%12" counts as "%1".
QStringList marcadores(const QString& texto)
{
    static const QRegularExpression marcador(QStringLiteral("%\\d"));
    QStringList encontrados;
    for (auto it = marcador.globalMatch(texto); it.hasNext();) {
        encontrados << it.next().captured();
    }
    encontrados.sort();
    return encontrados;
}

// What the menu shows, without the shortcut that follows a tab.
QStringList textos(const QMenu* menu)
{
    QStringList lista;
    for (const QAction* acao : menu->actions()) {
        if (!acao->isSeparator()) {
            // "&Copiar\tCtrl+C" becomes "&Copiar".
            lista << acao->text().section(QLatin1Char('\t'), 0, 0);
        }
    }
    return lista;
}

// Opens the widget's context menu as the menu key does and reads it. Some
// widgets show it with exec(), others with popup(): the reading waits for either.
QStringList menu_de_contexto(QWidget* widget)
{
    // Shared with the timer's lambda, which may still run after a timeout has ended this function.
    // The optional tells "not read yet" from "read, but no menu was open".
    auto lidos = std::make_shared<std::optional<QStringList>>();
    // Posted before the event is sent: a menu shown with exec() blocks inside sendEvent(), and
    // only this timer can read and close it.
    QTimer::singleShot(0, widget, [lidos] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        *lidos = menu ? textos(menu) : QStringList();
        if (menu) {
            menu->close();
        }
    });
    QContextMenuEvent evento(QContextMenuEvent::Keyboard, QPoint(5, 5), widget->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(widget, &evento);
    // Returns at once if exec() has already let the timer run; with popup() the reading happens
    // during this wait. No reading in time gives an empty list.
    if (!QTest::qWaitFor([&] { return lidos->has_value(); })) {
        return {};
    }
    return lidos->value();
}

} // namespace

class TestTraducao : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Runs once before the tests; if it fails, Qt Test skips them instead of reporting each
    // untranslated text.
    void initTestCase() { QVERIFY(instalar_traducao_qt(*QCoreApplication::instance())); }

    void dialogo_de_ficheiros();
    void botoes_das_mensagens_data();
    void botoes_das_mensagens();
    void menus_de_contexto_data();
    void menus_de_contexto();
    void teclas_nos_menus();
    void cada_mensagem_traduzida_data();
    void cada_mensagem_traduzida();
};

void TestTraducao::dialogo_de_ficheiros()
{
    // As the payslip choice opens it where the desktop offers no dialog of its own.
    QFileDialog dialogo(nullptr, QStringLiteral("Selecionar PDFs"), QString(), QStringLiteral("PDF files (*.pdf)"));
    // The labels and buttons looked up below exist in Qt's own dialog; a native one would not have
    // them.
    dialogo.setOption(QFileDialog::DontUseNativeDialog);
    dialogo.setFileMode(QFileDialog::ExistingFiles);
    dialogo.show();
    // These are the object names Qt gives its widgets, so they do not change with the language.
    const auto texto = [&](const char* nome) { return dialogo.findChild<QLabel*>(QLatin1String(nome))->text(); };
    const auto dica = [&](const char* nome) { return dialogo.findChild<QToolButton*>(QLatin1String(nome))->toolTip(); };
    QCOMPARE(texto("lookInLabel"), QStringLiteral("Procurar em:"));
    QCOMPARE(texto("fileNameLabel"), QStringLiteral("&Nome do ficheiro:"));
    QCOMPARE(texto("fileTypeLabel"), QStringLiteral("Ficheiros do tipo:"));
    QCOMPARE(dica("backButton"), QStringLiteral("Retroceder"));
    QCOMPARE(dica("forwardButton"), QStringLiteral("Avançar"));
    QCOMPARE(dica("toParentButton"), QStringLiteral("Pasta acima"));
    QCOMPARE(dica("newFolderButton"), QStringLiteral("Criar nova pasta"));
    QCOMPARE(dica("listModeButton"), QStringLiteral("Vista de lista"));
    QCOMPARE(dica("detailModeButton"), QStringLiteral("Vista de detalhes"));

    const auto* botoes = dialogo.findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
    QCOMPARE(botoes->button(QDialogButtonBox::Open)->text(), QStringLiteral("&Abrir"));
    QCOMPARE(botoes->button(QDialogButtonBox::Cancel)->text(), QStringLiteral("Cancelar"));

    // The headings come from the model's header data, so a column that is hidden or too narrow is
    // still read in full.
    const QAbstractItemModel* modelo = dialogo.findChild<QTreeView*>(QStringLiteral("treeView"))->model();
    QStringList colunas;
    for (int i = 0; i < modelo->columnCount(); ++i) {
        colunas << modelo->headerData(i, Qt::Horizontal).toString();
    }
    QCOMPARE(colunas,
        (QStringList { QStringLiteral("Nome"), QStringLiteral("Tamanho"), QStringLiteral("Tipo"),
            QStringLiteral("Data de modificação") }));
    const QAbstractItemModel* lugares = dialogo.findChild<QListView*>(QStringLiteral("sidebar"))->model();
    QCOMPARE(lugares->index(0, 0).data().toString(), QStringLiteral("Computador"));
    QCOMPARE(menu_de_contexto(dialogo.findChild<QListView*>(QStringLiteral("listView"))),
        (QStringList { QStringLiteral("Mostrar ficheiros &ocultos"), QStringLiteral("&Nova pasta") }));
}

void TestTraducao::botoes_das_mensagens_data()
{
    QTest::addColumn<int>("botao");
    QTest::addColumn<QString>("texto");
    QTest::newRow("OK") << int(QMessageBox::Ok) << QStringLiteral("OK");
    QTest::newRow("Cancel") << int(QMessageBox::Cancel) << QStringLiteral("Cancelar");
    QTest::newRow("Yes") << int(QMessageBox::Yes) << QStringLiteral("&Sim");
    QTest::newRow("No") << int(QMessageBox::No) << QStringLiteral("&Não");
    QTest::newRow("Close") << int(QMessageBox::Close) << QStringLiteral("Fechar");
    QTest::newRow("Save") << int(QMessageBox::Save) << QStringLiteral("Guardar");
}

// The box is built with the one button under test, whose text comes from Qt and not from the
// program.
void TestTraducao::botoes_das_mensagens()
{
    QFETCH(int, botao);
    QFETCH(QString, texto);
    const auto padrao = static_cast<QMessageBox::StandardButton>(botao);
    QMessageBox caixa(QMessageBox::Warning, QStringLiteral("Erro"), QStringLiteral("x"), padrao);
    QCOMPARE(caixa.button(padrao)->text(), texto);
}

void TestTraducao::menus_de_contexto_data()
{
    QTest::addColumn<QString>("tipo");
    QTest::addColumn<QStringList>("esperado");
    // The six entries the three menus share; what follows them differs by widget.
    const QStringList edicao { QStringLiteral("&Anular"), QStringLiteral("&Refazer"), QStringLiteral("Cor&tar"),
        QStringLiteral("&Copiar"), QStringLiteral("Co&lar"), QStringLiteral("Eliminar") };
    QTest::newRow("QLineEdit") << QStringLiteral("QLineEdit")
                               << edicao + QStringList { QStringLiteral("Selecionar tudo") };
    QTest::newRow("QPlainTextEdit") << QStringLiteral("QPlainTextEdit")
                                    << edicao + QStringList { QStringLiteral("Selecionar tudo") };
    // The spin box marks a mnemonic in its "select all", which the text fields do not, and adds
    // its two step entries: nine in all against seven.
    QTest::newRow("QSpinBox") << QStringLiteral("QSpinBox")
                              << edicao
            + QStringList { QStringLiteral("&Selecionar tudo"), QStringLiteral("A&umentar"),
                  QStringLiteral("&Diminuir") };
}

void TestTraducao::menus_de_contexto()
{
    QFETCH(QString, tipo);
    QFETCH(QStringList, esperado);
    std::unique_ptr<QWidget> widget;
    if (tipo == u"QLineEdit") {
        widget = std::make_unique<QLineEdit>(QStringLiteral("texto"));
    } else if (tipo == u"QPlainTextEdit") {
        widget = std::make_unique<QPlainTextEdit>(QStringLiteral("texto"));
    } else {
        // Takes any type not named above, which in the present rows is QSpinBox.
        widget = std::make_unique<QSpinBox>();
    }
    widget->show();
    QCOMPARE(menu_de_contexto(widget.get()), esperado);
}

// NativeText goes through the translator. PortableText would stay "Return" in any language and
// prove nothing.
void TestTraducao::teclas_nos_menus()
{
    // The payslip list's menu shows its keys by the names printed on them here.
    QCOMPARE(QKeySequence(Qt::Key_Return).toString(QKeySequence::NativeText), QStringLiteral("Enter"));
}

void TestTraducao::cada_mensagem_traduzida_data()
{
    QTest::addColumn<Mensagem>("mensagem");
    const QList<Mensagem> mensagens = mensagens_do_ts();
    // Without rows the test would have nothing to check, so an empty list is made a failure here.
    QVERIFY2(!mensagens.isEmpty(), "the .ts file is missing or not valid XML");
    for (const Mensagem& m : mensagens) {
        // Line breaks in a source text become spaces to keep the row's name on one line.
        QTest::addRow("%s: %s", qPrintable(m.contexto), qPrintable(QString(m.fonte).replace(u'\n', u' '))) << m;
    }
}

void TestTraducao::cada_mensagem_traduzida()
{
    QFETCH(Mensagem, mensagem);
    // A finished message has no type; any other is shown as the reason for failing.
    QVERIFY2(mensagem.tipo.isEmpty(), qPrintable(mensagem.tipo));
    QVERIFY(!mensagem.traducao.isEmpty());
    // A source text that differs from Qt's by one character is never applied.
    // "My Computer", Qt's name for the computer on Windows, is built there only.
    if (QSysInfo::productType() == u"windows" || mensagem.fonte != u"My Computer") {
        // The added zero byte is the end of the C string, so the start of a longer text does not
        // count: "Open" is not found in "Open File".
        QVERIFY(bibliotecas_qt().contains(mensagem.fonte.toUtf8() + '\0'));
    }
    // Asks the installed translator with the same context, source and comment, which shows that
    // the loaded translation agrees with the .ts file. Without a comment the argument must be
    // null.
    QCOMPARE(QCoreApplication::translate(qPrintable(mensagem.contexto), qPrintable(mensagem.fonte),
                 mensagem.comentario.isEmpty() ? nullptr : qPrintable(mensagem.comentario)),
        mensagem.traducao);
    // The file name a message names must survive, and a mnemonic keeps its key.
    QCOMPARE(marcadores(mensagem.traducao), marcadores(mensagem.fonte));
    // Only the presence of "&" is compared, not the letter, so "&Open" may become "&Abrir".
    QCOMPARE(mensagem.traducao.contains(QLatin1Char('&')), mensagem.fonte.contains(QLatin1Char('&')));
    // Brazilian words that have another form in European Portuguese, such as "arquivo" for
    // "ficheiro". Whole words are matched in any case, and the Unicode option makes accented
    // letters count as parts of a word, as the end of "você" needs.
    static const QRegularExpression brasileiro(
        QStringLiteral("\\b(arquivos?|salvar|diret[óo]rios?|tela|excluir|desfazer|renomear|voc[êe]|deletar)\\b"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
    QVERIFY2(!brasileiro.match(mensagem.traducao).hasMatch(), qPrintable(mensagem.traducao));
}

TALONIX_TEST_MAIN(TestTraducao)
#include "tst_traducao.moc"
