/*
 * Drives the settings dialog, alone and opened from the main window, and checks what it shows and
 * what it leaves on disk. A test builds the dialog from a Config, fills fields, saves through
 * guardar() or the button, then reads back the settings file, the key file and the backup. Where a
 * message is expected, a dialogos::Simulacao is created beforehand and its list of messages is
 * examined afterwards. The files have fixed names in the working directory and are shared by the
 * tests, so init() removes them before each run.
 */
#include "apoio_definicoes.h"
#include "app/mainwindow.h"
#include "gui/dialogos.h"
#include "settings/definicoesdialog.h"

#include "support/teclado.h"
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>

#ifdef Q_OS_WIN
#include "support/pasta_sem_escrita.h"
#endif

using namespace talonix;
using namespace talonix::teste;

namespace {

const QString ver = QStringLiteral("\U0001F441 Ver senha");
// Where a save puts the bytes of a settings file it could not read, before writing the new one.
const QString ficheiro_bak = QStringLiteral("config.json.bak");

// Text of the label in column 0 of a row. An empty cell gives an empty string, so a missing row
// fails the comparison instead of dereferencing null; a widget found there must be a QLabel.
QString rotulo(QGridLayout* grelha, int linha)
{
    auto* item = grelha->itemAtPosition(linha, 0);
    return item ? teste::sem_atalho(qobject_cast<QLabel*>(item->widget())->text()) : QString();
}

} // namespace

class TestDefinicoes : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        // falha_ao_guardar() leaves a folder under this name, which QFile::remove cannot delete,
        // so the path is cleared both as a folder and as a file.
        QDir(ficheiro_config).removeRecursively();
        QFile::remove(ficheiro_config);
        QFile::remove(ficheiro_bak);
        QFile::remove(ficheiro_chave);
    }

    void aparencia();
    void valores_iniciais();
    void utilizador_inicial_data();
    void utilizador_inicial();
    void porta_inicial_data();
    void porta_inicial();
    void guardar_escreve_as_oito_chaves();
    void dicas_nunca_sao_guardadas();
    void guardar_mantem_o_bom_inicial();
    void falha_ao_guardar_data();
    void falha_ao_guardar();
    void config_ilegivel_data();
    void config_ilegivel();
    void abrir_definicoes_data();
    void abrir_definicoes();
#ifdef Q_OS_WIN
    void pasta_sem_escrita_data();
    void pasta_sem_escrita();
#endif
};

void TestDefinicoes::aparencia()
{
    // An empty object stands for a first start, so the values checked further down are the
    // dialog's own defaults.
    DefinicoesDialog dialogo(Config::object());
    QCOMPARE(dialogo.windowTitle(), QStringLiteral("Definições da Conta de Email"));
    QVERIFY(dialogo.isModal());
    QCOMPARE(dialogo.styleSheet(), QStringLiteral("background-color: #202124; color: white;"));
    QCOMPARE(dialogo.size(), QSize(820, 620));

    auto* grelha = qobject_cast<QGridLayout*>(dialogo.layout());
    QVERIFY(grelha);
    const QStringList rotulos {
        QStringLiteral("Email do remetente:"),
        QStringLiteral("Utilizador SMTP (login):"),
        QStringLiteral("Servidor SMTP:"),
        QStringLiteral("Porta:"),
        QStringLiteral("Senha:"),
        QStringLiteral("Início de sessão:"),
        QStringLiteral("Nome da empresa/remetente:"),
        QStringLiteral("Assunto do email:"),
        QStringLiteral("Corpo do email:"),
        QStringLiteral("Máximo de emails por minuto:"),
    };
    // The index in the list is the grid row, so a row inserted or moved in the dialog needs the
    // same change here and in the positions below.
    for (int linha = 0; linha < rotulos.size(); ++linha) {
        QCOMPARE(rotulo(grelha, linha), rotulos[linha]);
    }
    const QList<QWidget*> campos { dialogo.email, dialogo.smtp_user, dialogo.smtp, dialogo.porta };
    for (int linha = 0; linha < campos.size(); ++linha) {
        QCOMPARE(grelha->itemAtPosition(linha, 1)->widget(), campos[linha]);
    }
    // The cell of the password row holds a container, not the field itself: its layout puts the
    // field first and the show button second.
    QCOMPARE(dialogo.senha->parentWidget(), grelha->itemAtPosition(4, 1)->widget());
    auto* linha_senha = grelha->itemAtPosition(4, 1)->widget()->layout();
    QCOMPARE(linha_senha->itemAt(0)->widget(), dialogo.senha);
    QCOMPARE(linha_senha->itemAt(1)->widget(), dialogo.toggle_btn);
    QCOMPARE(grelha->itemAtPosition(5, 1)->widget(), filho<QWidget>(dialogo, "oauth"));
    QCOMPARE(grelha->itemAtPosition(6, 1)->widget(), dialogo.nome);
    QCOMPARE(grelha->itemAtPosition(7, 1)->widget(), dialogo.assunto);
    QCOMPARE(grelha->itemAtPosition(8, 1)->widget(), dialogo.corpo);
    QCOMPARE(grelha->itemAtPosition(9, 1)->widget(), filho<QSpinBox>(dialogo, "maximo_por_minuto"));
    // The button's row has no label, and rotulos ends at row 9 for that reason.
    QVERIFY(!grelha->itemAtPosition(10, 0));
    QCOMPARE(grelha->itemAtPosition(10, 1)->widget(), filho<QPushButton>(dialogo, "btn_guardar"));
    QCOMPARE(grelha->itemAtPosition(10, 1)->alignment(), Qt::AlignRight);

    const auto* guardar = filho<QPushButton>(dialogo, "btn_guardar");
    QCOMPARE(teste::sem_atalho(guardar->text()), QStringLiteral("Guardar"));
    QCOMPARE(guardar->styleSheet(), QStringLiteral("background-color:#4CAF50; color:white; font-weight:bold;"));
    QCOMPARE(teste::sem_atalho(dialogo.toggle_btn->text()), ver);
    QCOMPARE(dialogo.senha->echoMode(), QLineEdit::Password);
    QCOMPARE(dialogo.senha->text(), QString());
    QCOMPARE(dialogo.porta->minimum(), 0);
    QCOMPARE(dialogo.porta->maximum(), 99999);
    // With no porta in the settings the box starts at 587, not at its minimum of 0.
    QCOMPARE(dialogo.porta->value(), 587);
    // The limit starts at 0, which the box shows in words.
    QCOMPARE(filho<QSpinBox>(dialogo, "maximo_por_minuto")->text(), QStringLiteral("sem limite"));
    QVERIFY(!QFile::exists(ficheiro_chave)); // no stored password: no key needed
}

void TestDefinicoes::valores_iniciais()
{
    // guardadas() supplies the settings compared below, with this password stored in them. The
    // field first holds the mask, and the real text appears in it after toggle_password().
    const Config cfg = guardadas(QStringLiteral("Segredo"));
    DefinicoesDialog dialogo(cfg);
    QCOMPARE(dialogo.email->text(), QStringLiteral("rh@empresa.pt"));
    QCOMPARE(dialogo.smtp_user->text(), QStringLiteral("login@empresa.pt"));
    QCOMPARE(dialogo.smtp->text(), QStringLiteral("smtp.empresa.pt"));
    QCOMPARE(dialogo.porta->value(), 465);
    QCOMPARE(dialogo.senha->text(), mascara);
    // The mask stands for the stored password, which revealing shows.
    dialogo.toggle_password();
    QCOMPARE(dialogo.senha->text(), QStringLiteral("Segredo"));
    QCOMPARE(dialogo.nome->text(), QStringLiteral("Empresa, Lda."));
    QCOMPARE(dialogo.assunto->text(), QStringLiteral("Recibo {mes}/{ano}"));
    QCOMPARE(dialogo.corpo->toPlainText(), QStringLiteral("Olá {nome},\nsegue o recibo."));
}

// The sender's address stands in for the login only when the key is absent; a login stored as
// empty stays empty.
void TestDefinicoes::utilizador_inicial_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("esperado");
    QTest::newRow("presente") << QByteArray(R"({"email_remetente":"a@x.pt","utilizador_smtp":"u"})")
                              << QStringLiteral("u");
    QTest::newRow("presente e vazio") << QByteArray(R"({"email_remetente":"a@x.pt","utilizador_smtp":""})")
                                      << QString();
    QTest::newRow("ausente: remetente") << QByteArray(R"({"email_remetente":"a@x.pt"})") << QStringLiteral("a@x.pt");
    QTest::newRow("nenhum") << QByteArray("{}") << QString();
}

void TestDefinicoes::utilizador_inicial()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, esperado);
    // The Config is parsed directly and does not pass through carregar_config(), which fills
    // utilizador_smtp itself, so this checks the dialog's own fallback.
    DefinicoesDialog dialogo(Config::parse(json.toStdString()));
    QCOMPARE(dialogo.smtp_user->text(), esperado);
}

// Text that is a whole number is brought into the box's range of 0 to 99999: "100000" gives 99999
// and "-5" gives 0. Text that is not a number gives the default, 587.
void TestDefinicoes::porta_inicial_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<int>("esperada");
    QTest::newRow("ausente") << QByteArray("{}") << 587;
    QTest::newRow("texto") << QByteArray(R"({"porta":"465"})") << 465;
    QTest::newRow("com espacos") << QByteArray(R"({"porta":" 25 "})") << 25;
    QTest::newRow("acima do maximo") << QByteArray(R"({"porta":"100000"})") << 99999;
    // Too large even for a 64-bit integer, but still a number: it must end at the maximum and not
    // fall back to 587 as unreadable text does.
    QTest::newRow("enorme") << QByteArray(R"({"porta":"99999999999999999999999"})") << 99999;
    QTest::newRow("negativa") << QByteArray(R"({"porta":"-5"})") << 0;
    QTest::newRow("nao numerica") << QByteArray(R"({"porta":"smtp"})") << 587;
    QTest::newRow("decimal") << QByteArray(R"({"porta":"587.5"})") << 587;
    QTest::newRow("vazia") << QByteArray(R"({"porta":""})") << 587;
}

void TestDefinicoes::porta_inicial()
{
    QFETCH(QByteArray, json);
    QFETCH(int, esperada);
    DefinicoesDialog dialogo(Config::parse(json.toStdString()));
    QCOMPARE(dialogo.porta->value(), esperada);
}

void TestDefinicoes::guardar_escreve_as_oito_chaves()
{
    dialogos::Simulacao simulacao;
    // Old names and an unknown key go in, and none of them may reach the file, which is compared
    // whole at the end.
    const Config cfg = Config::parse(R"({"smtp_server":"velho","corpo_email":"c","extra":"x","porta":"587"})");
    DefinicoesDialog dialogo(cfg);
    dialogo.email->setText(QStringLiteral("  rh@empresa.pt "));
    // A login of spaces alone counts as empty, and the trimmed sender's address is saved in its
    // place.
    dialogo.smtp_user->setText(QStringLiteral("   "));
    dialogo.smtp->setText(QStringLiteral(" smtp.empresa.pt\t"));
    dialogo.porta->setValue(2525);
    dialogo.senha->setText(QStringLiteral("pw"));
    dialogo.nome->setText(QStringLiteral(" Empresa Ção "));
    dialogo.assunto->setText(QStringLiteral(" Recibo {mes} "));
    // Blank lines and spaces go from both ends, but the inside stays as typed: the empty line and
    // the space before "segue" are still in the expected text.
    dialogo.corpo->setPlainText(QStringLiteral("\n \n  Olá {nome},\n\n segue o recibo.  \n\n\t"));
    dialogo.guardar();

    // The count is checked before front(), which is undefined on an empty list.
    QCOMPARE(simulacao.mensagens().size(), std::size_t { 1 });
    const auto& info = simulacao.mensagens().front();
    QCOMPARE(info.tipo, dialogos::Mensagem::Tipo::Informacao);
    QCOMPARE(info.titulo, QStringLiteral("Guardado"));
    QCOMPARE(info.texto, QStringLiteral("Definições guardadas com sucesso."));
    QCOMPARE(dialogo.result(), int(QDialog::Accepted));

    Config escrito = no_ficheiro();
    // The token is checked by decrypting it and then replaced with a fixed "T", so that the rest
    // of the file can be compared as a single text.
    const std::string token = escrito.at("senha_encriptada").get<std::string>();
    QCOMPARE(desencriptar_senha(QString::fromStdString(token)), QStringLiteral("pw"));
    escrito["senha_encriptada"] = "T";
    const Config esperado = Config::parse(R"({
        "email_remetente": "rh@empresa.pt",
        "utilizador_smtp": "rh@empresa.pt",
        "servidor": "smtp.empresa.pt",
        "porta": "2525",
        "senha_encriptada": "T",
        "nome_remetente": "Empresa Ção",
        "assunto": "Recibo {mes}",
        "corpo": "Olá {nome},\n\n segue o recibo."
    })");
    // Comparing the dumps checks the order of the keys and the absence of others, as well as the
    // values.
    QCOMPARE(QString::fromStdString(escrito.dump()), QString::fromStdString(esperado.dump()));
}

// The hints show what goes where, but an untouched field is still empty.
void TestDefinicoes::dicas_nunca_sao_guardadas()
{
    dialogos::Simulacao simulacao;
    DefinicoesDialog dialogo(Config::object());
    // The subject is missing from this list because its hint is compared in full below.
    for (const QLineEdit* campo : { dialogo.email, dialogo.smtp_user, dialogo.smtp, dialogo.senha, dialogo.nome }) {
        QVERIFY2(!campo->placeholderText().isEmpty(), qPrintable(campo->objectName()));
    }
    QCOMPARE(dialogo.email->placeholderText(), QStringLiteral("nome@empresa.pt"));
    QCOMPARE(dialogo.smtp->placeholderText(), QStringLiteral("smtp.empresa.pt"));
    QCOMPARE(dialogo.assunto->placeholderText(), QStringLiteral("Recibo de vencimento {mes}/{ano} – {nome_empresa}"));
    QVERIFY(dialogo.corpo->placeholderText().contains(QStringLiteral("{nome_func}")));
    QVERIFY(dialogo.porta->toolTip().contains(QStringLiteral("465 = TLS, 587 = STARTTLS")));
    QCOMPARE(dialogo.senha->placeholderText(), QStringLiteral("senha da conta ou senha de aplicação"));
    // What 0 ("sem limite") does, said as it is.
    QCOMPARE(filho<QSpinBox>(dialogo, "maximo_por_minuto")->toolTip(),
        QStringLiteral("Se o limite ficar a 0, o programa envia no máximo 30 por minuto para o Microsoft 365 e 60 "
                       "para o Gmail."));

    // Saved with no field touched, so a hint taken for a value would show up in the file.
    dialogo.guardar();
    QCOMPARE(dialogo.result(), int(QDialog::Accepted));
    const Config escrito = no_ficheiro();
    // porta is not among these keys: its box holds a number even when untouched.
    for (const char* chave : { "email_remetente", "utilizador_smtp", "servidor", "senha_encriptada", "nome_remetente",
             "assunto", "corpo" }) {
        QVERIFY2(texto(escrito, chave).isEmpty(), chave);
    }
    // An empty password is stored as empty text without encryption, so no key file is created.
    QVERIFY(!QFile::exists(ficheiro_chave));
}

// A value that begins with U+FEFF is saved as it was read.
void TestDefinicoes::guardar_mantem_o_bom_inicial()
{
    dialogos::Simulacao simulacao;
    const QByteArray nome = "\xEF\xBB\xBFLoja, Lda.";
    teste::escrever_ficheiro(ficheiro_config, "{\"nome_remetente\": \"" + nome + "\"}");
    // The value travels the whole way, from the file through carregar_config() and the line edit
    // and back to the file. The trimming done on saving must not take U+FEFF for a space.
    DefinicoesDialog dialogo(carregar_config().config);
    dialogo.guardar();
    QCOMPARE(dialogo.result(), int(QDialog::Accepted));
    // Compared as bytes, because a conversion to QString could itself drop the mark and hide the
    // difference.
    QCOMPARE(QByteArray::fromStdString(no_ficheiro().at("nome_remetente").get<std::string>()), nome);
}

// Each row breaks a different step of the save: writing the settings file, or encrypting the
// password with the stored key.
void TestDefinicoes::falha_ao_guardar_data()
{
    QTest::addColumn<bool>("chave_invalida");
    QTest::addColumn<QString>("razao");
    QTest::newRow("config.json e uma pasta") << false << QStringLiteral("o ficheiro é uma pasta");
    QTest::newRow(".key sem chave valida") << true << QStringLiteral("o ficheiro .key não contém uma chave válida");
}

void TestDefinicoes::falha_ao_guardar()
{
    QFETCH(bool, chave_invalida);
    QFETCH(QString, razao);
    dialogos::Simulacao simulacao;
    const QByteArray anterior = R"({"servidor": "antigo"})";
    if (chave_invalida) {
        teste::escrever_ficheiro(ficheiro_config, anterior);
        teste::escrever_ficheiro(ficheiro_chave, "estragada\n");
    } else {
        QVERIFY(QDir().mkdir(ficheiro_config)); // root ignores permissions; a directory still cannot be written
        // A valid key is made beforehand, so that encrypting the password succeeds and the failure
        // can come only from the settings file.
        QVERIFY(encriptar_senha(QStringLiteral("cria a chave")).erro.isEmpty());
    }
    const QByteArray chave = teste::ler_ficheiro(ficheiro_chave);

    DefinicoesDialog dialogo(Config::object());
    // The dialog is shown because the test later asks whether it is still visible after the failed
    // save.
    dialogo.show();
    dialogo.smtp->setText(QStringLiteral("smtp.novo.pt"));
    dialogo.senha->setText(QStringLiteral("pw"));
    QTest::mouseClick(filho<QPushButton>(dialogo, "btn_guardar"), Qt::LeftButton);

    QCOMPARE(simulacao.mensagens().size(), std::size_t { 1 });
    const auto& aviso = simulacao.mensagens().front();
    QCOMPARE(aviso.tipo, dialogos::Mensagem::Tipo::Aviso);
    QCOMPARE(aviso.titulo, QStringLiteral("Erro"));
    QCOMPARE(aviso.texto, QStringLiteral("Não foi possível guardar as definições: ") + razao);
    // After a failure the dialog stays open with the typed values in place, so the user can try
    // again without entering them anew.
    QVERIFY(dialogo.isVisible());
    QVERIFY(dialogo.result() != QDialog::Accepted);
    QCOMPARE(dialogo.smtp->text(), QStringLiteral("smtp.novo.pt"));
    QCOMPARE(dialogo.senha->text(), QStringLiteral("pw"));
    // The key file must be unchanged byte for byte. A damaged one is reported and not replaced by
    // a new key.
    QCOMPARE(teste::ler_ficheiro(ficheiro_chave), chave);
    // In the other case a folder stands at this path, so there is no earlier content to compare.
    if (chave_invalida) {
        QCOMPARE(teste::ler_ficheiro(ficheiro_config), anterior);
    }
    // A backup is meant for a settings file that cannot be parsed, and neither case has one.
    QVERIFY(!QFile::exists(ficheiro_bak));
}

// The save goes ahead when there is no backup or when the backup already holds the same bytes; a
// different backup stops it.
void TestDefinicoes::config_ilegivel_data()
{
    QTest::addColumn<QByteArray>("bak_anterior"); // empty: none
    QTest::addColumn<bool>("guarda");
    QTest::newRow("sem copia anterior") << QByteArray() << true;
    // These bytes must stay equal to ilegivel in config_ilegivel(), or the row turns into the case
    // below it.
    QTest::newRow("copia igual de outra tentativa") << QByteArray("{ \"servidor\": \"meu") << true;
    QTest::newRow("outra copia diferente") << QByteArray("{ outra coisa") << false;
}

void TestDefinicoes::config_ilegivel()
{
    QFETCH(QByteArray, bak_anterior);
    QFETCH(bool, guarda);
    dialogos::Simulacao simulacao;
    // JSON cut off inside a string, as a file written halfway would be.
    const QByteArray ilegivel = "{ \"servidor\": \"meu";
    teste::escrever_ficheiro(ficheiro_config, ilegivel);
    if (!bak_anterior.isEmpty()) {
        teste::escrever_ficheiro(ficheiro_bak, bak_anterior);
    }
    DefinicoesDialog dialogo(Config::object());
    dialogo.smtp->setText(QStringLiteral("smtp.novo.pt"));
    dialogo.guardar();

    QCOMPARE(simulacao.mensagens().size(), std::size_t { 1 });
    if (guarda) {
        QCOMPARE(simulacao.mensagens().front().titulo, QStringLiteral("Guardado"));
        // The unreadable text is kept in the backup, and the settings file now holds the new
        // values.
        QCOMPARE(teste::ler_ficheiro(ficheiro_bak), ilegivel);
        QCOMPARE(texto(no_ficheiro(), "servidor"), QStringLiteral("smtp.novo.pt"));
    } else {
        // Going on would destroy either the older backup or the current text, so the save is
        // refused and both files keep their bytes.
        QCOMPARE(simulacao.mensagens().front().titulo, QStringLiteral("Erro"));
        QCOMPARE(teste::ler_ficheiro(ficheiro_bak), bak_anterior);
        QCOMPARE(teste::ler_ficheiro(ficheiro_config), ilegivel);
        QVERIFY(dialogo.result() != QDialog::Accepted);
    }
}

void TestDefinicoes::abrir_definicoes_data()
{
    QTest::addColumn<bool>("guardar");
    QTest::newRow("guardado recarrega") << true;
    QTest::newRow("fechado nao recarrega") << false;
}

void TestDefinicoes::abrir_definicoes()
{
    QFETCH(bool, guardar);
    dialogos::Simulacao simulacao;
    // The port is given under its old name, so the 25 shown in the dialog also proves that the
    // window loaded the file with the old keys brought up to date.
    teste::escrever_ficheiro(ficheiro_config, R"({"servidor": "antigo", "smtp_port": "25"})");
    MainWindow janela;
    // Changed behind the window's back: only a save may make the window reread it.
    teste::escrever_ficheiro(ficheiro_config, R"({"servidor": "mudado por fora"})");

    // Read inside the dialog's loop, checked once it has ended.
    QWidget* pai = nullptr;
    // The starting values differ from what is expected, so if no dialog opens the comparisons
    // after the loop fail.
    QString servidor_mostrado;
    int porta_mostrada = -1;
    bool feito = false;
    // Queued before the click, because the click does not return while the dialog is open; the
    // timer fires inside the dialog's event loop. The checks wait until afterwards because a
    // failing QCOMPARE in here would leave just the lambda, with the dialog still open and the
    // click never returning.
    QTimer::singleShot(0, &janela, [&] {
        if (auto* aberto = qobject_cast<DefinicoesDialog*>(QApplication::activeModalWidget())) {
            pai = aberto->parentWidget();
            servidor_mostrado = aberto->smtp->text();
            porta_mostrada = aberto->porta->value();
            aberto->smtp->setText(QStringLiteral("smtp.novo.pt"));
            if (guardar) {
                QTest::mouseClick(filho<QPushButton>(*aberto, "btn_guardar"), Qt::LeftButton);
            } else {
                aberto->reject();
            }
        }
        // Set whether or not a dialog was found, so the wait below ends in both cases.
        feito = true;
    });
    QTest::mouseClick(janela.btn_conf, Qt::LeftButton); // returns when the dialog ends
    // The lambda writes to local variables by reference, so it has to have run before this
    // function goes on.
    QTRY_VERIFY(feito);
    QCOMPARE(pai, &janela);
    // The dialog shows the settings the window holds in memory and not the text written to the
    // file since.
    QCOMPARE(servidor_mostrado, QStringLiteral("antigo"));
    QCOMPARE(porta_mostrada, 25);

    if (guardar) {
        QCOMPARE(valor(janela.config, "servidor"), QStringLiteral("smtp.novo.pt"));
        // The port was not touched in the dialog, so the value that came from smtp_port is saved
        // as porta.
        QCOMPARE(valor(janela.config, "porta"), QStringLiteral("25"));
        // The old name is gone because the window has reread the saved file, which holds the
        // current keys alone.
        QVERIFY(!janela.config.contains("smtp_port"));
        QCOMPARE(simulacao.mensagens().size(), std::size_t { 1 });
    } else {
        // Closing without saving keeps the settings in memory: "mudado por fora" would mean that
        // the file had been read again.
        QCOMPARE(valor(janela.config, "servidor"), QStringLiteral("antigo"));
        QVERIFY(simulacao.mensagens().empty());
    }
}

#ifdef Q_OS_WIN
// The password decides which file comes first. With one, the key has to be created before the
// settings are written, so the message names .key; without one, no key is needed and the settings
// file itself fails.
void TestDefinicoes::pasta_sem_escrita_data()
{
    QTest::addColumn<QString>("senha");
    QTest::addColumn<QString>("mensagem");
    QTest::newRow("com senha: falha a chave nova")
        << QStringLiteral("pw")
        << QStringLiteral("Não foi possível guardar as definições: não foi possível criar o ficheiro .key: "
                          "sem permissão para aceder ao ficheiro");
    QTest::newRow("sem senha: falha o ficheiro das definições")
        << QString() << QStringLiteral("Não foi possível guardar as definições: sem permissão para aceder ao ficheiro");
}

// Started from a folder the user may not write to, saving fails at the first file
// it makes, says why, and writes nothing.
void TestDefinicoes::pasta_sem_escrita()
{
    QFETCH(QString, senha);
    QFETCH(QString, mensagem);
    dialogos::Simulacao simulacao;
    const QString anterior = QDir::currentPath();
    const QString pasta = QDir::current().filePath(QStringLiteral("só leitura"));
    PastaSemEscrita protecao(pasta);
    QVERIFY(protecao.aplicada());
    // The dialog uses relative file names, so changing the current folder is what sends its files
    // to the protected one.
    QVERIFY(QDir::setCurrent(pasta));
    {
        DefinicoesDialog dialogo(Config::object());
        dialogo.show();
        dialogo.smtp->setText(QStringLiteral("smtp.novo.pt"));
        dialogo.senha->setText(senha);
        QTest::mouseClick(filho<QPushButton>(dialogo, "btn_guardar"), Qt::LeftButton);
        QVERIFY(dialogo.isVisible());
    }
    // The working folder goes back before the remaining comparisons, since one that fails returns
    // at once and would leave later tests in the protected folder.
    QVERIFY(QDir::setCurrent(anterior));

    QCOMPARE(simulacao.mensagens().size(), std::size_t { 1 });
    const auto& aviso = simulacao.mensagens().front();
    QCOMPARE(aviso.titulo, QStringLiteral("Erro"));
    QCOMPARE(aviso.texto, mensagem);
    // Hidden and system entries are included so that a leftover temporary file counts. The entries
    // . and .. are excluded, as with them no folder would be empty.
    QVERIFY(QDir(pasta).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot));
}
#endif

TALONIX_TEST_MAIN(TestDefinicoes)
#include "tst_definicoes.moc"
