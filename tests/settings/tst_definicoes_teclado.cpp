#include "apoio_definicoes.h"
#include "gui/dialogos.h"
#include "settings/definicoesdialog.h"
#include "support/teclado.h"

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>

using namespace talonix;
using namespace talonix::teste;

// The dialog as a clerk drives it from the keyboard.
class TestDefinicoesTeclado : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        QFile::remove(ficheiro_config);
        QFile::remove(ficheiro_chave);
    }

    void rotulo_do_corpo_ao_lado_da_primeira_linha();
    void rotulo_do_inicio_de_sessao_ao_lado_da_escolha();
    void enter_guarda_data();
    void enter_guarda();
    void enter_num_botao_carrega_nele();
    void atalhos_vao_para_os_campos_data();
    void atalhos_vao_para_os_campos();
    void atalhos_sem_repeticao_data();
    void atalhos_sem_repeticao();
    void nomes_acessiveis();
    void tab_sai_do_corpo();
    void tab_segue_as_linhas();
    void escape_descarta_data();
    void escape_descarta();
};

void TestDefinicoesTeclado::rotulo_do_corpo_ao_lado_da_primeira_linha()
{
    DefinicoesDialog dialogo(Config::object());
    dialogo.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialogo));
    auto* grelha = qobject_cast<QGridLayout*>(dialogo.layout());
    int linha_do_corpo = 0, coluna = 0, linhas = 0, colunas = 0;
    grelha->getItemPosition(grelha->indexOf(dialogo.corpo), &linha_do_corpo, &coluna, &linhas, &colunas);
    const QWidget* rotulo = grelha->itemAtPosition(linha_do_corpo, 0)->widget();
    const QRect linha = dialogo.corpo->cursorRect(dialogo.corpo->textCursor());
    const int centro_da_linha = dialogo.corpo->viewport()->mapTo(&dialogo, linha.center()).y();
    const int centro_do_texto = rotulo->mapTo(&dialogo, rotulo->contentsRect().center()).y();
    QVERIFY2(qAbs(centro_do_texto - centro_da_linha) <= linha.height() / 2,
        qPrintable(QStringLiteral("rótulo a %1, primeira linha a %2").arg(centro_do_texto).arg(centro_da_linha)));
}

// With OAuth chosen the row grows by three lines; its label stays beside the
// choice it names.
void TestDefinicoesTeclado::rotulo_do_inicio_de_sessao_ao_lado_da_escolha()
{
    DefinicoesDialog dialogo(Config::object());
    auto* escolha = filho<QComboBox>(dialogo, "autenticacao");
    escolha->setCurrentIndex(escolha->count() - 1);
    dialogo.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialogo));
    auto* grelha = qobject_cast<QGridLayout*>(dialogo.layout());
    int linha_oauth = 0, coluna = 0, linhas = 0, colunas = 0;
    grelha->getItemPosition(
        grelha->indexOf(filho<QWidget>(dialogo, "oauth")), &linha_oauth, &coluna, &linhas, &colunas);
    const QWidget* rotulo = grelha->itemAtPosition(linha_oauth, 0)->widget();
    const int centro_da_escolha = escolha->mapTo(&dialogo, escolha->rect().center()).y();
    const int centro_do_texto = rotulo->mapTo(&dialogo, rotulo->contentsRect().center()).y();
    QVERIFY2(qAbs(centro_do_texto - centro_da_escolha) <= escolha->height() / 2,
        qPrintable(QStringLiteral("rótulo a %1, escolha a %2").arg(centro_do_texto).arg(centro_da_escolha)));
}

void TestDefinicoesTeclado::enter_guarda_data()
{
    QTest::addColumn<QString>("campo"); // object name of the widget with the focus
    QTest::addColumn<QString>("escrito");
    QTest::addColumn<QString>("chave"); // where `escrito` is saved; empty: the password
    QTest::addColumn<int>("tecla");
    const auto linha = [](const char* campo, const char* escrito, const char* chave, Qt::Key tecla) {
        QTest::addRow("%s, %s", campo, tecla == Qt::Key_Enter ? "Enter do teclado numerico" : "Enter")
            << QString::fromLatin1(campo) << QString::fromUtf8(escrito) << QString::fromLatin1(chave) << int(tecla);
    };
    linha("email", "novo@empresa.pt", "email_remetente", Qt::Key_Return);
    linha("smtp_user", "outro", "utilizador_smtp", Qt::Key_Return);
    linha("smtp", "smtp.novo.pt", "servidor", Qt::Key_Return);
    linha("smtp", "smtp.novo.pt", "servidor", Qt::Key_Enter);
    linha("porta", "2525", "porta", Qt::Key_Return); // the typed number, not the one before
    linha("senha", "Nova senha", "", Qt::Key_Return);
    linha("nome", "Empresa Lda", "nome_remetente", Qt::Key_Return); // QTest types ASCII only
    linha("assunto", "Recibo", "assunto", Qt::Key_Enter);
    linha("maximo_por_minuto", "25", "maximo_emails_por_minuto", Qt::Key_Return);
}

// Enter in a single-line field presses "Guardar", the dialog's default button.
void TestDefinicoesTeclado::enter_guarda()
{
    QFETCH(QString, campo);
    QFETCH(QString, escrito);
    QFETCH(QString, chave);
    QFETCH(int, tecla);
    dialogos::Simulacao simulacao;
    DefinicoesDialog dialogo(guardadas(QStringLiteral("Segredo")));
    dialogo.show();
    QVERIFY(QTest::qWaitForWindowActive(&dialogo));
    auto* widget = dialogo.findChild<QWidget*>(campo);
    widget->setFocus();
    if (!escrito.isEmpty()) {
        QTest::keySequence(widget, QKeySequence::SelectAll);
        QTest::keyClicks(widget, escrito);
    }
    QTest::keyClick(widget, Qt::Key(tecla));

    QCOMPARE(dialogo.result(), int(QDialog::Accepted));
    QCOMPARE(simulacao.mensagens().size(), std::size_t { 1 });
    QCOMPARE(simulacao.mensagens().front().titulo, QStringLiteral("Guardado"));
    QCOMPARE(dialogo.senha->echoMode(), QLineEdit::Password);
    const Config escrita = no_ficheiro();
    const QString senha = desencriptar_senha(texto(escrita, "senha_encriptada"));
    if (campo == QStringLiteral("senha")) {
        QCOMPARE(senha, escrito);
    } else {
        QCOMPARE(senha, QStringLiteral("Segredo"));
    }
    if (!chave.isEmpty()) {
        QCOMPARE(texto(escrita, chave.toLatin1().constData()), escrito);
    }
}

// Return on a focused button presses it; back in a field, Return is
// "Guardar" again, never the button last pressed (nor a sign-in in the
// browser).
void TestDefinicoesTeclado::enter_num_botao_carrega_nele()
{
    dialogos::Simulacao simulacao;
    Config cfg = guardadas(QStringLiteral("Segredo"));
    DefinicoesDialog dialogo(cfg);
    dialogo.show();
    QVERIFY(QTest::qWaitForWindowActive(&dialogo));
    dialogo.toggle_btn->setFocus();
    QTest::keyClick(dialogo.toggle_btn, Qt::Key_Return);
    QCOMPARE(dialogo.senha->echoMode(), QLineEdit::Normal);
    QCOMPARE(dialogo.senha->text(), QStringLiteral("Segredo"));
    QVERIFY(dialogo.isVisible());
    QVERIFY(!QFile::exists(ficheiro_config));

    // The sign-in row of an OAuth choice: its button was never pressed.
    auto* escolha = filho<QComboBox>(dialogo, "autenticacao");
    escolha->setCurrentIndex(1);
    auto* id_cliente = filho<QLineEdit>(dialogo, "id_cliente");
    id_cliente->setFocus();
    QTest::keyClicks(id_cliente, QStringLiteral("id-da-app"));
    QTest::keyClick(id_cliente, Qt::Key_Return);
    QCOMPARE(dialogo.result(), int(QDialog::Accepted));
    QCOMPARE(simulacao.mensagens().size(), std::size_t { 1 });
    QCOMPARE(simulacao.mensagens().front().titulo, QStringLiteral("Guardado"));
    QCOMPARE(
        sem_atalho(filho<QPushButton>(dialogo, "btn_sessao")->text()), QStringLiteral("Iniciar sessão no navegador…"));
    QCOMPARE(texto(no_ficheiro(), "id_cliente_oauth"), QStringLiteral("id-da-app"));
}

void TestDefinicoesTeclado::atalhos_vao_para_os_campos_data()
{
    QTest::addColumn<int>("escolha"); // of the sign-in: 1 Microsoft 365, 2 Google
    QTest::addColumn<int>("tecla");
    QTest::addColumn<QString>("campo");
    const auto linha = [](int escolha, Qt::Key tecla, const char* campo) {
        QTest::addRow("Alt+%c -> %s", char(tecla), campo) << escolha << int(tecla) << QString::fromLatin1(campo);
    };
    linha(1, Qt::Key_E, "email");
    linha(1, Qt::Key_U, "smtp_user");
    linha(1, Qt::Key_S, "smtp");
    linha(1, Qt::Key_P, "porta");
    linha(1, Qt::Key_H, "senha");
    linha(1, Qt::Key_I, "autenticacao");
    linha(1, Qt::Key_D, "id_cliente");
    linha(1, Qt::Key_Q, "inquilino");
    linha(2, Qt::Key_R, "segredo_cliente");
    linha(1, Qt::Key_M, "nome");
    linha(1, Qt::Key_A, "assunto");
    linha(1, Qt::Key_C, "corpo");
    linha(1, Qt::Key_X, "maximo_por_minuto");
}

// Alt and a label's underlined letter go to the label's field, the sign-in
// rows of an OAuth choice included.
void TestDefinicoesTeclado::atalhos_vao_para_os_campos()
{
    QFETCH(int, escolha);
    QFETCH(int, tecla);
    QFETCH(QString, campo);
    DefinicoesDialog dialogo(guardadas(QStringLiteral("Segredo")));
    filho<QComboBox>(dialogo, "autenticacao")->setCurrentIndex(escolha);
    dialogo.show();
    QVERIFY(QTest::qWaitForWindowActive(&dialogo));
    // From a field that no key goes to.
    filho<QWidget>(dialogo, "btn_guardar")->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key(tecla), Qt::AltModifier);
    QCOMPARE(QApplication::focusWidget()->objectName(), campo);
}

void TestDefinicoesTeclado::atalhos_sem_repeticao_data()
{
    QTest::addColumn<int>("escolha");
    QTest::addColumn<bool>("senha_visivel");
    QTest::newRow("senha oculta") << 0 << false;
    QTest::newRow("senha visivel") << 0 << true;
    QTest::newRow("Microsoft 365") << 1 << false;
    QTest::newRow("Google") << 2 << false;
}

// Every label and button the dialog shows has an access key, and no two share
// one, whatever the dialog shows at the time.
void TestDefinicoesTeclado::atalhos_sem_repeticao()
{
    QFETCH(int, escolha);
    QFETCH(bool, senha_visivel);
    DefinicoesDialog dialogo(guardadas(QStringLiteral("Segredo")));
    filho<QComboBox>(dialogo, "autenticacao")->setCurrentIndex(escolha);
    if (senha_visivel) {
        dialogo.toggle_password();
    }
    dialogo.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialogo));
    QCOMPARE(problemas_de_atalhos(dialogo), QStringList {});
}

// A screen reader names every field by its label, the ones inside a row of
// their own (the password, the sign-in choice) too; the spin boxes read as
// "(no name)" before.
void TestDefinicoesTeclado::nomes_acessiveis()
{
    DefinicoesDialog dialogo(guardadas(QStringLiteral("Segredo")));
    auto* escolha = filho<QComboBox>(dialogo, "autenticacao");
    escolha->setCurrentIndex(1);
    dialogo.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialogo));
    QCOMPARE(escolha->accessibleName(), QStringLiteral("Início de sessão"));
    QMap<QString, QString> esperados {
        { QStringLiteral("email"), QStringLiteral("Email do remetente") },
        { QStringLiteral("smtp_user"), QStringLiteral("Utilizador SMTP (login)") },
        { QStringLiteral("smtp"), QStringLiteral("Servidor SMTP") },
        { QStringLiteral("porta"), QStringLiteral("Porta") },
        { QStringLiteral("senha"), QStringLiteral("Senha") },
        { QStringLiteral("autenticacao"), QStringLiteral("Início de sessão") },
        { QStringLiteral("id_cliente"), QStringLiteral("ID da aplicação (cliente)") },
        { QStringLiteral("inquilino"), QStringLiteral("Inquilino (Microsoft)") },
        { QStringLiteral("segredo_cliente"), QStringLiteral("Segredo do cliente (Google)") },
        { QStringLiteral("nome"), QStringLiteral("Nome da empresa/remetente") },
        { QStringLiteral("assunto"), QStringLiteral("Assunto do email") },
        { QStringLiteral("corpo"), QStringLiteral("Corpo do email") },
        { QStringLiteral("maximo_por_minuto"), QStringLiteral("Máximo de emails por minuto") },
    };
#ifdef Q_OS_UNIX
    // There the toolkit names a combo box by its choice and leaves the label
    // to a relation; on Windows a reader hears the accessible name above.
    esperados[QStringLiteral("autenticacao")] = escolha->currentText();
#endif
    QCOMPARE(teste::nomes_acessiveis(&dialogo), esperados);
}

// A tab character in a mail body is never what is meant: Tab leaves the body.
void TestDefinicoesTeclado::tab_sai_do_corpo()
{
    DefinicoesDialog dialogo(guardadas(QStringLiteral("Segredo")));
    dialogo.show();
    QVERIFY(QTest::qWaitForWindowActive(&dialogo));
    const QString corpo = dialogo.corpo->toPlainText();
    dialogo.corpo->setFocus();
    QTest::keyClick(dialogo.corpo, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), filho<QWidget>(dialogo, "maximo_por_minuto"));
    QCOMPARE(dialogo.corpo->toPlainText(), corpo);

    dialogo.corpo->setFocus();
    QTest::keyClick(dialogo.corpo, Qt::Key_Backtab, Qt::ShiftModifier);
    QCOMPARE(QApplication::focusWidget(), dialogo.assunto);
    QCOMPARE(dialogo.corpo->toPlainText(), corpo);
}

// Tab visits the fields in the order of their rows, the sign-in choice after
// the password (a password account shows nothing more of it), the limit last
// before "Guardar".
void TestDefinicoesTeclado::tab_segue_as_linhas()
{
    DefinicoesDialog dialogo(guardadas(QStringLiteral("Segredo")));
    dialogo.show();
    QVERIFY(QTest::qWaitForWindowActive(&dialogo));
    dialogo.email->setFocus();
    QStringList visitados { QApplication::focusWidget()->objectName() };
    for (int i = 0; i < 11; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        visitados << QApplication::focusWidget()->objectName();
    }
    QCOMPARE(visitados,
        QStringList({ "email", "smtp_user", "smtp", "porta", "senha", "toggle_btn", "autenticacao", "nome", "assunto",
            "corpo", "maximo_por_minuto", "btn_guardar" }));
}

void TestDefinicoesTeclado::escape_descarta_data()
{
    QTest::addColumn<QString>("campo");
    QTest::addColumn<QString>("escrito");
    QTest::newRow("servidor") << "smtp"
                              << "smtp.novo.pt";
    QTest::newRow("porta") << "porta"
                           << "2525";
    QTest::newRow("limite por minuto") << "maximo_por_minuto"
                                       << "25";
    QTest::newRow("corpo") << "corpo"
                           << "Outro corpo";
}

// Escape closes the dialog from any field, typed text and all, and writes
// nothing.
void TestDefinicoesTeclado::escape_descarta()
{
    QFETCH(QString, campo);
    QFETCH(QString, escrito);
    dialogos::Simulacao simulacao;
    DefinicoesDialog dialogo(guardadas(QStringLiteral("Segredo")));
    dialogo.show();
    QVERIFY(QTest::qWaitForWindowActive(&dialogo));
    auto* widget = dialogo.findChild<QWidget*>(campo);
    widget->setFocus();
    QTest::keySequence(widget, QKeySequence::SelectAll);
    QTest::keyClicks(widget, escrito);

    QTest::keyClick(widget, Qt::Key_Escape);

    QVERIFY(!dialogo.isVisible());
    QCOMPARE(dialogo.result(), int(QDialog::Rejected));
    QVERIFY(simulacao.mensagens().empty());
    QVERIFY(!QFile::exists(ficheiro_config));
}

TALONIX_TEST_MAIN(TestDefinicoesTeclado)
#include "tst_definicoes_teclado.moc"
