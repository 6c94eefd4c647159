/*
 * Drives the dialog's password field through showing, hiding, editing and saving, and checks both
 * what the field displays and what reaches the settings file. Most tests start from a Config that
 * guardadas() makes for a given password, open the dialog on it, run a list of steps, save, and
 * decrypt what was written. The steps are either set directly on the field or sent as real clicks
 * and keys by passo(), which needs a shown and active window. The encryption key lives in a file
 * of its own, so init() removes both files before each row. The last test searches the process's
 * memory for the clear password after the dialog has ended.
 */
#include "apoio_definicoes.h"
#include "gui/dialogos.h"
#include "settings/definicoesdialog.h"
#include "support/memoria.h"

#include "support/teclado.h"
#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>

#include <iterator>

using namespace talonix;
using namespace talonix::teste;

namespace {

// The button's label names what the next click does: "ver" while the password is hidden, "ocultar"
// while it is shown.
const QString ver = QStringLiteral("\U0001F441 Ver senha");
const QString ocultar = QStringLiteral("\U0001F648 Ocultar");

// Runs one step on the password field as a user would: "ver" clicks the eye,
// "clique" clicks inside the field, "inicio", "fim" and "apagar" are the Home,
// End and Backspace keys, "colar:" pastes what follows, anything else is typed.
void passo(DefinicoesDialog& dialogo, const QString& passo)
{
    // The parameter hides the function's own name in here. An empty step would type nothing; it
    // does not clear the field.
    QLineEdit* campo = dialogo.senha;
    if (passo == QStringLiteral("ver")) {
        QTest::mouseClick(dialogo.toggle_btn, Qt::LeftButton);
    } else if (passo == QStringLiteral("clique")) {
        // A quarter of the width and half the height: inside the field, away from its edges.
        QTest::mouseClick(campo, Qt::LeftButton, {}, QPoint(campo->width() / 4, campo->height() / 2));
    } else if (passo == QStringLiteral("inicio")) {
        QTest::keyClick(campo, Qt::Key_Home);
    } else if (passo == QStringLiteral("fim")) {
        QTest::keyClick(campo, Qt::Key_End);
    } else if (passo == QStringLiteral("apagar")) {
        QTest::keyClick(campo, Qt::Key_Backspace);
    } else if (passo.startsWith(QStringLiteral("colar:"))) {
        // Drops the six characters of "colar:", so "colar:Colada 1" pastes "Colada 1". The
        // clipboard's previous content is lost.
        QGuiApplication::clipboard()->setText(passo.mid(6));
        QTest::keySequence(campo, QKeySequence::Paste);
    } else {
        QTest::keyClicks(campo, passo);
    }
}

} // namespace

class TestDefinicoesSenha : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        QFile::remove(ficheiro_config);
        QFile::remove(ficheiro_chave);
    }

    void ver_e_ocultar();
    void senha_guardada_data();
    void senha_guardada();
    void token_indecifravel_mostra_vazio_data();
    void token_indecifravel_mostra_vazio();
    void editar_a_mascara_data();
    void editar_a_mascara();
    void senha_apagada_ao_terminar_data();
    void senha_apagada_ao_terminar();
};

void TestDefinicoesSenha::ver_e_ocultar()
{
    DefinicoesDialog dialogo(guardadas(QStringLiteral("Segredo")));
    QTest::mouseClick(dialogo.toggle_btn, Qt::LeftButton);
    QCOMPARE(dialogo.senha->echoMode(), QLineEdit::Normal);
    QCOMPARE(dialogo.senha->text(), QStringLiteral("Segredo"));
    QCOMPARE(teste::sem_atalho(dialogo.toggle_btn->text()), ocultar);

    // Edits while the password is visible, then hides it. The field must go back to the fixed
    // mask, whose length says nothing about the new password.
    dialogo.senha->setText(QStringLiteral("Novo"));
    QTest::mouseClick(dialogo.toggle_btn, Qt::LeftButton);
    QCOMPARE(dialogo.senha->echoMode(), QLineEdit::Password);
    QCOMPARE(dialogo.senha->text(), mascara);
    QCOMPARE(teste::sem_atalho(dialogo.toggle_btn->text()), ver);

    // The mask now stands for the edited password.
    dialogo.toggle_password();
    QCOMPARE(dialogo.senha->text(), QStringLiteral("Novo"));
}

void TestDefinicoesSenha::senha_guardada_data()
{
    QTest::addColumn<QString>("guardada");
    QTest::addColumn<QStringList>("passos"); // "ver" clicks the eye, anything else is typed
    QTest::addColumn<QString>("esperada");
    const QString s = QStringLiteral("Segredo Ç");
    const QString v = QStringLiteral("ver");
    QTest::newRow("sem mexer") << s << QStringList() << s;
    QTest::newRow("ver e ocultar") << s << QStringList { v, v } << s;
    // The first click shows "Segredo Ç", the text is replaced by "Nova", and the second click puts
    // the mask back. The save must then take "Nova" from behind the mask, not the stored password.
    QTest::newRow("ver, editar, ocultar")
        << s << QStringList { v, QStringLiteral("Nova"), v } << QStringLiteral("Nova");
    QTest::newRow("editar visivel") << s << QStringList { v, QStringLiteral("Nova") } << QStringLiteral("Nova");
    // The mask set as text means "unchanged", so the stored password is saved again and not eight
    // asterisks.
    QTest::newRow("oito asteriscos") << s << QStringList { mascara } << s;
    // An empty step sets an empty text, which removes the stored password.
    QTest::newRow("campo limpo") << s << QStringList { QString() } << QString();
    // Only the ends are trimmed: the space inside "nova 1" belongs to the password.
    QTest::newRow("espacos a volta") << s << QStringList { QStringLiteral("  nova 1 \t") } << QStringLiteral("nova 1");
    QTest::newRow("so espacos") << s << QStringList { QStringLiteral("   ") } << QString();
    QTest::newRow("nova sem guardada") << QString() << QStringList { QStringLiteral("primeira") }
                                       << QStringLiteral("primeira");
    QTest::newRow("sem guardada, ver e ocultar") << QString() << QStringList { v, v } << QString();
}

void TestDefinicoesSenha::senha_guardada()
{
    QFETCH(QString, guardada);
    QFETCH(QStringList, passos);
    QFETCH(QString, esperada);
    dialogos::Simulacao simulacao;
    const Config cfg = guardadas(guardada);
    DefinicoesDialog dialogo(cfg);
    // Here a step replaces the field's whole text through setText(), without key events. The rules
    // for typing into the mask are tested in editar_a_mascara().
    for (const QString& passo : passos) {
        if (passo == QStringLiteral("ver")) {
            QTest::mouseClick(dialogo.toggle_btn, Qt::LeftButton);
        } else {
            dialogo.senha->setText(passo);
        }
    }
    QTest::mouseClick(filho<QPushButton>(dialogo, "btn_guardar"), Qt::LeftButton);
    QCOMPARE(dialogo.result(), int(QDialog::Accepted));

    const QString token = texto(no_ficheiro(), "senha_encriptada");
    // No password is saved as an empty member, never as the encryption of an empty text.
    if (esperada.isEmpty()) {
        QCOMPARE(token, QString());
    } else {
        QCOMPARE(desencriptar_senha(token), esperada);
        QVERIFY(token != texto(cfg, "senha_encriptada")); // freshly encrypted
        QVERIFY(!teste::ler_ficheiro(ficheiro_config).contains(esperada.toUtf8()));
    }
}

void TestDefinicoesSenha::token_indecifravel_mostra_vazio_data()
{
    QTest::addColumn<QString>("escrito"); // the field's text at the save
    QTest::newRow("sem mexer") << QString();
    // The mask typed by hand stands for the stored password: there is none.
    QTest::newRow("oito asteriscos") << mascara;
}

void TestDefinicoesSenha::token_indecifravel_mostra_vazio()
{
    QFETCH(QString, escrito);
    dialogos::Simulacao simulacao;
    const Config cfg = guardadas(QStringLiteral("Perdida"));
    // The order matters: guardadas() needs the key to encrypt, and the dialog must find it gone
    // when it tries to decrypt.
    QVERIFY(QFile::remove(ficheiro_chave)); // as if config.json came from another machine
    DefinicoesDialog dialogo(cfg);
    // A password that cannot be decrypted shows an empty field and not the mask, which would
    // suggest that there is one. Opening the dialog has also created a new key file, as the next
    // check shows.
    QCOMPARE(dialogo.senha->text(), QString());
    QVERIFY(QFile::exists(ficheiro_chave));
    dialogo.senha->setText(escrito);
    dialogo.guardar();
    // The old token is not carried over, since the new key could never decrypt it.
    QCOMPARE(texto(no_ficheiro(), "senha_encriptada"), QString());
}

void TestDefinicoesSenha::editar_a_mascara_data()
{
    QTest::addColumn<QString>("guardada");
    QTest::addColumn<QStringList>("passos");
    QTest::addColumn<QString>("campo"); // the field's text after the steps
    QTest::addColumn<QString>("esperada"); // the password saved
    const QString s = QStringLiteral("Segredo");
    const QString clique = QStringLiteral("clique");
    const QString ver_ = QStringLiteral("ver");
    QTest::newRow("sem senha, ver duas vezes, escrever")
        << QString() << QStringList { ver_, ver_, clique, QStringLiteral("nova") } << QStringLiteral("nova")
        << QStringLiteral("nova");
    QTest::newRow("clique no meio e escrever")
        << s << QStringList { clique, QStringLiteral("nova") } << QStringLiteral("nova") << QStringLiteral("nova");
    QTest::newRow("fim e escrever") << s << QStringList { clique, QStringLiteral("fim"), QStringLiteral("x") }
                                    << QStringLiteral("x") << QStringLiteral("x");
    QTest::newRow("inicio e escrever") << s << QStringList { clique, QStringLiteral("inicio"), QStringLiteral("x") }
                                       << QStringLiteral("x") << QStringLiteral("x");
    QTest::newRow("colar") << s << QStringList { clique, QStringLiteral("colar:Colada 1") }
                           << QStringLiteral("Colada 1") << QStringLiteral("Colada 1");
    QTest::newRow("apagar limpa a mascara toda")
        << s << QStringList { clique, QStringLiteral("apagar") } << QString() << QString();
    QTest::newRow("um asterisco escrito")
        << s << QStringList { clique, QStringLiteral("*") } << QStringLiteral("*") << QStringLiteral("*");
    // Typed one by one, eight asterisks equal the mask, so the stored password is kept. The rows
    // with one and with nine asterisks show that other lengths are saved as they are.
    QTest::newRow("oito asteriscos escritos: a senha guardada") << s << QStringList { clique, mascara } << mascara << s;
    QTest::newRow("nove asteriscos escritos") << s << QStringList { clique, QStringLiteral("*********") }
                                              << QStringLiteral("*********") << QStringLiteral("*********");
    // Only the first key replaces the mask. After "ab", Home moves the cursor as usual and "x"
    // goes in front, which gives "xab".
    QTest::newRow("depois de escrever edita-se como sempre")
        << s << QStringList { clique, QStringLiteral("ab"), QStringLiteral("inicio"), QStringLiteral("x") }
        << QStringLiteral("xab") << QStringLiteral("xab");
    // Shown, the field holds "Segredo"; End and "2" make it "Segredo2"; hiding brings the mask
    // back. The next "y" must replace that mask whole, so "y" alone is saved.
    QTest::newRow("ocultar de novo volta a mascara inteira")
        << s << QStringList { ver_, QStringLiteral("fim"), QStringLiteral("2"), ver_, clique, QStringLiteral("y") }
        << QStringLiteral("y") << QStringLiteral("y");
}

// Typing into the mask replaces it: the asterisks never become part of a password.
void TestDefinicoesSenha::editar_a_mascara()
{
    QFETCH(QString, guardada);
    QFETCH(QStringList, passos);
    QFETCH(QString, campo);
    QFETCH(QString, esperada);
    dialogos::Simulacao simulacao;
    DefinicoesDialog dialogo(guardadas(guardada));
    dialogo.show();
    // Without an active window the field may not take the focus, and the clicks, keys and paste
    // would not act as they do for a user.
    QVERIFY(QTest::qWaitForWindowActive(&dialogo));
    for (const QString& p : passos) {
        passo(dialogo, p);
    }
    QCOMPARE(dialogo.senha->text(), campo);
    // The rows that click the eye click it twice, so the field must end hidden in all of them.
    QCOMPARE(dialogo.senha->echoMode(), QLineEdit::Password);

    QTest::mouseClick(filho<QPushButton>(dialogo, "btn_guardar"), Qt::LeftButton);
    QCOMPARE(dialogo.result(), int(QDialog::Accepted));
    QCOMPARE(desencriptar_senha(texto(no_ficheiro(), "senha_encriptada")), esperada);
}

void TestDefinicoesSenha::senha_apagada_ao_terminar_data()
{
    QTest::addColumn<bool>("guardar");
    QTest::newRow("guardado") << true;
    QTest::newRow("fechado sem guardar") << false;
}

// Once the dialog has ended, no copy of the clear password that it decrypted is
// left in memory, not even in freed blocks.
void TestDefinicoesSenha::senha_apagada_ao_terminar()
{
#if !defined(Q_OS_LINUX) && !defined(Q_OS_WIN)
    QSKIP("reads the process's memory through /proc or ReadProcessMemory");
#endif
    QFETCH(bool, guardar);
    // Literals, so the search does not find the test's own copies.
    static constexpr char16_t em_utf16[] = u"Fim do dialogo 4Kq";
    static constexpr char em_utf8[] = "Fim do dialogo 4Kq";
    dialogos::Simulacao simulacao;
    // fromRawData() wraps the literal without copying it, so the test itself leaves no copy of the
    // password on the heap. The size counts the terminating zero, hence the minus one: 19 units
    // give 18 characters.
    DefinicoesDialog dialogo(
        guardadas(QString::fromRawData(reinterpret_cast<const QChar*>(em_utf16), std::size(em_utf16) - 1)));
    // Changes another field, so that both endings happen with an edit pending.
    dialogo.smtp->setText(QStringLiteral("smtp.novo.pt"));
    QVERIFY(na_memoria(utf16(em_utf16))); // the search does see the dialog's copy
    if (guardar) {
        dialogo.guardar();
    } else {
        dialogo.reject();
    }
    QVERIFY(dialogo.result() == (guardar ? QDialog::Accepted : QDialog::Rejected));
    // The dialog object still exists here, so the password must be wiped when the dialog ends and
    // not when it is destroyed. Both encodings are searched: QString holds the text as UTF-16, and
    // its UTF-8 form is another way in which a copy could remain.
    QVERIFY(!na_memoria(utf16(em_utf16)));
    QVERIFY(!na_memoria(utf8(em_utf8)));
}

TALONIX_TEST_MAIN(TestDefinicoesSenha)
#include "tst_definicoes_senha.moc"
