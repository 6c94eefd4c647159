// The sign-in row of the settings dialog: the choice, the sign-in through the
// browser against a local authorization server, what "Guardar" and Escape do
// with the refresh token, and Google's client secret.
#include "apoio_definicoes.h"
#include "gui/dialogos.h"
#include "settings/apoio_oauth.h"
#include "settings/chaves.h"
#include "settings/definicoesdialog.h"
#include "settings/ficheiro_chave.h"
#include "settings/oauth_renovacao.h"
#include "settings/senha.h"
#include "support/apoio.h"
#include "support/teclado.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QtTest>

using namespace talonix;
using teste::ficheiro_config;
using teste::filho;

namespace {

// The widgets of the sign-in row, found in the dialog by their object names.
struct Painel {
    // Looks the widgets up once and keeps plain pointers that the dialog owns, so a Painel must
    // not outlive its dialog. It is cheap enough to build as a temporary for a single access.
    explicit Painel(const QWidget& dialogo)
        : autenticacao(filho<QComboBox>(dialogo, "autenticacao"))
        , id_cliente(filho<QLineEdit>(dialogo, "id_cliente"))
        , inquilino(filho<QLineEdit>(dialogo, "inquilino"))
        , segredo_cliente(filho<QLineEdit>(dialogo, "segredo_cliente"))
        , btn_sessao(filho<QPushButton>(dialogo, "btn_sessao"))
        , estado_sessao(filho<QLabel>(dialogo, "estado_sessao"))
    {
    }
    QComboBox* autenticacao;
    QLineEdit* id_cliente;
    QLineEdit* inquilino;
    QLineEdit* segredo_cliente;
    QPushButton* btn_sessao;
    QLabel* estado_sessao;
};

const QString iniciar = QStringLiteral("Iniciar sessão no navegador…");
const QString guardar_para_manter = QStringLiteral(" Prima \"Guardar\" para a manter.");

// A password account as the dialog saves it, with `extra` members after the eight.
Config conta(const QJsonObject& extra = {})
{
    // The eight members are written in the order of `oito`, because the tests compare the saved
    // keys as an ordered list.
    Config cfg = Config::parse(R"({"email_remetente": "rh@empresa.pt", "utilizador_smtp": "login@empresa.pt",
        "servidor": "smtp.office365.com", "porta": "587", "senha_encriptada": "", "nome_remetente": "Empresa",
        "assunto": "Recibo", "corpo": "Olá"})");
    // QJsonObject iterates in key order, not in the order written at the call. Values pass through
    // toString(), so a member that is not a string would arrive as an empty one.
    for (auto i = extra.begin(); i != extra.end(); ++i) {
        cfg[i.key().toStdString()] = i.value().toString().toStdString();
    }
    return cfg;
}

// Lists the member names in the order the Config iterates them. Comparing the result with an
// expected list catches a missing key, an extra key and a changed order at once.
QStringList chaves_de(const Config& cfg)
{
    QStringList nomes;
    for (auto i = cfg.begin(); i != cfg.end(); ++i) {
        nomes << QString::fromStdString(i.key());
    }
    return nomes;
}

// What Google issues with a "Desktop app" client.
const QString segredo_google = QStringLiteral("GOCSPX-segredo/+=");

// The members that a password account's file holds, in file order. Expected lists are built as
// this plus the OAuth members, which come after.
const QStringList oito { "email_remetente", "utilizador_smtp", "servidor", "porta", "senha_encriptada",
    "nome_remetente", "assunto", "corpo" };

} // namespace

// Each test builds a dialog from a Config made by conta(), acts on it through Painel, and then
// reads the saved file back. Tests that sign in also start a ServidorOAuth, which has to stay
// alive until the last request has been checked.
class TestDefinicoesOAuth : public teste::TesteOAuth {
    Q_OBJECT

    // Signs in from the dialog and waits for the row to say how it went.
    static void iniciar_sessao(DefinicoesDialog& dialogo, const QString& esperado)
    {
        // The sign-in goes on after the click returns, so the next check keeps the event loop
        // running until the label has the expected text, for at most 30 seconds. A failed check
        // returns from this helper only: the test is marked as failed, but its caller goes on.
        QTest::mouseClick(Painel(dialogo).btn_sessao, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(Painel(dialogo).estado_sessao->text(), esperado, 30000);
        // Success and failure alike must give the button its first label back, so that another
        // sign-in can be started.
        QCOMPARE(teste::sem_atalho(Painel(dialogo).btn_sessao->text()), iniciar);
    }

private Q_SLOTS:
    void init()
    {
        // This init() hides the base class's one, so the base has to be called explicitly for its
        // own preparation to happen.
        TesteOAuth::init();
        QFile::remove(ficheiro_config);
    }

    void escolha_inicial_data();
    void escolha_inicial();
    void iniciar_sessao_e_guardar_data();
    void iniciar_sessao_e_guardar();
    void escape_descarta_a_sessao();
    void sessao_guardada_data();
    void sessao_guardada();
    void falha_e_cancelamento();
    void segredo_do_cliente_data();
    void segredo_do_cliente();
    void segredo_guardado_data();
    void segredo_guardado();
};

void TestDefinicoesOAuth::escolha_inicial_data()
{
    QTest::addColumn<QJsonObject>("extra");
    QTest::addColumn<int>("indice");
    QTest::addColumn<bool>("inquilino_visivel");
    QTest::addColumn<QString>("estado"); // empty: the OAuth fields are hidden
    const QJsonObject ms { { "autenticacao", "microsoft" }, { "id_cliente_oauth", "abc" },
        { "inquilino_oauth", "x.pt" } };
    QJsonObject google_com_sessao { { "autenticacao", "google" }, { "id_cliente_oauth", "abc" } };
    // The token is encrypted while the test runs, with the key then in use, since a fixed text
    // could not be decrypted with it.
    google_com_sessao.insert("token_renovacao_encriptado", encriptar_senha(QStringLiteral("r")).token);
    QTest::newRow("senha") << QJsonObject {} << 0 << false << "";
    QTest::newRow("Microsoft sem sessão") << ms << 1 << true << "Sessão não iniciada.";
    QTest::newRow("Google com sessão") << google_com_sessao << 2 << false << "Sessão iniciada como login@empresa.pt.";
    // An unknown value in the file falls back to index 0, the password, with the OAuth fields
    // hidden.
    QTest::newRow("forma desconhecida") << QJsonObject { { "autenticacao", "yahoo" } } << 0 << false << "";
}

void TestDefinicoesOAuth::escolha_inicial()
{
    QFETCH(QJsonObject, extra);
    QFETCH(int, indice);
    QFETCH(bool, inquilino_visivel);
    QFETCH(QString, estado);
    DefinicoesDialog dialogo(conta(extra));
    const Painel painel(dialogo);
    QCOMPARE(painel.autenticacao->count(), 3);
    QCOMPARE(painel.autenticacao->itemText(0), QStringLiteral("Senha"));
    QCOMPARE(painel.autenticacao->itemText(1), QStringLiteral("Microsoft 365 (OAuth 2.0)"));
    QCOMPARE(painel.autenticacao->itemText(2), QStringLiteral("Google (OAuth 2.0)"));
    QCOMPARE(teste::sem_atalho(painel.btn_sessao->text()), iniciar);
    QCOMPARE(painel.autenticacao->currentIndex(), indice);
    // The dialog is never shown here, so isVisible() would be false for all of its widgets.
    // isVisibleTo() tells whether the widget would appear if the dialog did.
    QCOMPARE(painel.btn_sessao->isVisibleTo(&dialogo), !estado.isEmpty());
    QCOMPARE(painel.inquilino->isVisibleTo(&dialogo), inquilino_visivel);
    // With the row hidden, the label's text is not checked.
    if (!estado.isEmpty()) {
        QCOMPARE(painel.estado_sessao->text(), estado);
    }
}

void TestDefinicoesOAuth::iniciar_sessao_e_guardar_data()
{
    QTest::addColumn<int>("indice");
    QTest::addColumn<QJsonObject>("cenario");
    QTest::addColumn<QString>("estado");
    QTest::addColumn<QStringList>("chaves_oauth");
    // The expected order in the file, after the eight. Google's list is the same without the
    // tenant.
    const QStringList ms { "autenticacao", "id_cliente_oauth", "inquilino_oauth", "token_renovacao_encriptado" };
    QTest::newRow("Microsoft") << 1 << QJsonObject {} << "Sessão iniciada como login@empresa.pt." + guardar_para_manter
                               << ms;
    QTest::newRow("Google, sem inquilino")
        << 2 << QJsonObject {} << "Sessão iniciada como login@empresa.pt." + guardar_para_manter
        << QStringList { "autenticacao", "id_cliente_oauth", "token_renovacao_encriptado" };
    // The browser may be signed in to another account than the SMTP user. That only adds a warning
    // to the state: the session is kept and saved with the same keys as in the first row.
    QTest::newRow("outra conta no navegador")
        << 1 << QJsonObject { { "id_token", QJsonObject { { "preferred_username", "outra@empresa.pt" } } } }
        << "Sessão iniciada como outra@empresa.pt. Atenção: o utilizador SMTP é login@empresa.pt." + guardar_para_manter
        << ms;
}

void TestDefinicoesOAuth::iniciar_sessao_e_guardar()
{
    QFETCH(int, indice);
    QFETCH(QJsonObject, cenario);
    QFETCH(QString, estado);
    QFETCH(QStringList, chaves_oauth);
    dialogos::Simulacao simulacao;
    teste::ServidorOAuth servidor(*ca_, cenario);
    QVERIFY(servidor.valido());
    DefinicoesDialog dialogo(conta());
    Painel(dialogo).autenticacao->setCurrentIndex(indice);
    // The two leading spaces stand for a careless paste. The saved client ID is compared below
    // with the bare one, so the dialog has to trim it.
    Painel(dialogo).id_cliente->setText(QStringLiteral("  ") + teste::id_cliente_teste);

    iniciar_sessao(dialogo, estado);
    QVERIFY(!QFile::exists(ficheiro_config)); // kept until "Guardar"
    dialogo.guardar();
    QCOMPARE(dialogo.result(), int(QDialog::Accepted));

    const Config escrito = teste::no_ficheiro();
    QCOMPARE(chaves_de(escrito), oito + chaves_oauth);
    QCOMPARE(
        valor(escrito, chaves::autenticacao), indice == 1 ? QStringLiteral("microsoft") : QStringLiteral("google"));
    QCOMPARE(valor(escrito, chaves::id_cliente_oauth), teste::id_cliente_teste);
    // The saved token must decrypt to the last refresh token that the server issued. The two
    // checks on the raw bytes then make sure that neither that token nor the access token is in
    // the file as clear text.
    const QString token = valor(escrito, chaves::token_renovacao_encriptado);
    const QString renovacao = servidor.ultima_renovacao();
    QCOMPARE(desencriptar_senha(token), renovacao);
    QVERIFY(!teste::ler_ficheiro(ficheiro_config).contains(renovacao.toUtf8()));
    QVERIFY(!teste::ler_ficheiro(ficheiro_config).contains("token-de-acesso"));
    // The Python script decrypts the same token with the same key file. This shows that the stored
    // format can be read by another implementation, which a round trip through the program's own
    // functions could not show.
    const auto python = teste::python({ teste::script(QStringLiteral("settings/fernet_py.py")),
                                          QStringLiteral("decifrar"), QString::fromLatin1(KEY_FILE) },
        token.toLatin1());
    QCOMPARE(python.codigo, 0);
    QCOMPARE(QString::fromUtf8(python.saida), renovacao);
}

// The sign-in is completed first, so there is a refresh token to lose when Escape is pressed. No
// settings file existed before, so finding none afterwards means that the dialog wrote nothing.
void TestDefinicoesOAuth::escape_descarta_a_sessao()
{
    teste::ServidorOAuth servidor(*ca_);
    QVERIFY(servidor.valido());
    DefinicoesDialog dialogo(conta());
    dialogo.show();
    Painel(dialogo).autenticacao->setCurrentIndex(1);
    Painel(dialogo).id_cliente->setText(teste::id_cliente_teste);
    iniciar_sessao(dialogo, "Sessão iniciada como login@empresa.pt." + guardar_para_manter);
    QTest::keyClick(&dialogo, Qt::Key_Escape);
    QCOMPARE(dialogo.result(), int(QDialog::Rejected));
    QVERIFY(!QFile::exists(ficheiro_config));
}

void TestDefinicoesOAuth::sessao_guardada_data()
{
    // A step is written "field:value", where the field is "id", "inquilino" or "indice". An empty
    // step leaves the dialog as it opened.
    QTest::addColumn<QString>("passo");
    QTest::addColumn<QString>("estado"); // empty: the OAuth fields are hidden
    QTest::addColumn<QString>("token"); // "=": the stored text, unchanged; "-": no such member
    const QString iniciada = QStringLiteral("Sessão iniciada como login@empresa.pt.");
    const QString nao = QStringLiteral("Sessão não iniciada.");
    QTest::newRow("sem mexer") << "" << iniciada << "=";
    // The stored tenant is "organizations" and the step empties the field. Both name the same
    // tenant, so the session must survive the edit.
    QTest::newRow("inquilino vazio é organizations") << "inquilino:" << iniciada << "=";
    // A refresh token belongs to one client, tenant and provider. Changing one of them in these
    // three rows ends the session at once in the label, and the save must not keep the old token.
    QTest::newRow("outro ID de cliente") << "id:outro" << nao << "";
    QTest::newRow("outro inquilino") << "inquilino:contoso.pt" << nao << "";
    QTest::newRow("outro fornecedor") << "indice:2" << nao << "";
    QTest::newRow("volta a senha") << "indice:0"
                                   << ""
                                   << "-";
}

void TestDefinicoesOAuth::sessao_guardada()
{
    QFETCH(QString, passo);
    QFETCH(QString, estado);
    QFETCH(QString, token);
    dialogos::Simulacao simulacao;
    // Encrypting the same text again gives a different token, so finding this exact text after the
    // save proves that it was carried over and not encrypted anew.
    const QString guardado = encriptar_senha(QStringLiteral("renovacao")).token;
    const Config cfg = conta({ { "autenticacao", "microsoft" }, { "id_cliente_oauth", "abc" },
        { "inquilino_oauth", "organizations" }, { "token_renovacao_encriptado", guardado } });
    DefinicoesDialog dialogo(cfg);
    const Painel painel(dialogo);
    // Takes what follows the first colon: "inquilino:contoso.pt" gives "contoso.pt", while
    // "inquilino:" and the empty step both give an empty text.
    const QString valor_passo = passo.section(u':', 1);
    if (passo.startsWith(QStringLiteral("id:"))) {
        painel.id_cliente->setText(valor_passo);
    } else if (passo.startsWith(QStringLiteral("inquilino:"))) {
        painel.inquilino->setText(valor_passo);
    } else if (passo.startsWith(QStringLiteral("indice:"))) {
        painel.autenticacao->setCurrentIndex(valor_passo.toInt());
    }
    QCOMPARE(painel.btn_sessao->isVisibleTo(&dialogo), !estado.isEmpty());
    if (!estado.isEmpty()) {
        QCOMPARE(painel.estado_sessao->text(), estado);
    }
    dialogo.guardar();

    const Config escrito = teste::no_ficheiro();
    // The full key list already proves that the token and the other OAuth members are gone, so
    // there is no value left to compare.
    if (token == QStringLiteral("-")) {
        QCOMPARE(chaves_de(escrito), oito); // a password account's file, as before OAuth existed
        return;
    }
    QCOMPARE(valor(escrito, chaves::token_renovacao_encriptado), token == QStringLiteral("=") ? guardado : token);
}

void TestDefinicoesOAuth::falha_e_cancelamento()
{
    // This scenario makes the authorization itself be refused, so the error comes back through the
    // browser's redirect and no token is issued.
    teste::ServidorOAuth servidor(*ca_, { { "negar", true } });
    QVERIFY(servidor.valido());
    DefinicoesDialog dialogo(conta());
    const Painel painel(dialogo);
    painel.autenticacao->setCurrentIndex(1);
    painel.id_cliente->setText(teste::id_cliente_teste);
    iniciar_sessao(dialogo,
        QStringLiteral("Não foi possível iniciar sessão: o fornecedor recusou o pedido "
                       "(access_denied: The user has denied access)."));
    // The failure belongs to that account; a change of client starts afresh.
    painel.id_cliente->setText(QStringLiteral("outro"));
    QCOMPARE(painel.estado_sessao->text(), QStringLiteral("Sessão não iniciada."));

    // A browser that never comes back: the button cancels the wait.
    oauth::parametros().navegador = [](const QUrl&) { return true; };
    QTest::mouseClick(painel.btn_sessao, Qt::LeftButton);
    QCOMPARE(teste::sem_atalho(painel.btn_sessao->text()), QStringLiteral("Cancelar início de sessão"));
    QCOMPARE(painel.estado_sessao->text(), QStringLiteral("A aguardar o início de sessão no navegador…"));
    QTest::mouseClick(painel.btn_sessao, Qt::LeftButton);
    QCOMPARE(teste::sem_atalho(painel.btn_sessao->text()), iniciar);
    QCOMPARE(painel.estado_sessao->text(), QStringLiteral("Sessão não iniciada."));
}

void TestDefinicoesOAuth::segredo_do_cliente_data()
{
    QTest::addColumn<QString>("escrito"); // in the client secret's field
    QTest::addColumn<QString>("estado");
    // The common start of the two refusals. The part in brackets is the server's own error code
    // and description, which the dialog has to pass on to the user.
    const QString recusado
        = QStringLiteral("Não foi possível iniciar sessão: o servidor de autorização recusou o pedido ");
    // The spaces around the secret must be trimmed before it is sent and saved, as with the client
    // ID.
    QTest::newRow("com segredo") << "  " + segredo_google + " "
                                 << "Sessão iniciada como login@empresa.pt." + guardar_para_manter;
    // An empty field must leave the parameter out of the request altogether. The server then
    // answers that it is missing, and not that it is wrong.
    QTest::newRow("sem segredo") << "" << recusado + "(invalid_request: client_secret is missing.).";
    QTest::newRow("segredo errado") << "GOCSPX-outro" << recusado + "(invalid_client: Unauthorized).";
}

// Google's token endpoint takes a Desktop app client's code and refresh token
// only with the client's secret; it never goes through the browser.
void TestDefinicoesOAuth::segredo_do_cliente()
{
    QFETCH(QString, escrito);
    QFETCH(QString, estado);
    dialogos::Simulacao simulacao;
    teste::ServidorOAuth servidor(*ca_, { { "segredo_cliente", segredo_google } });
    QVERIFY(servidor.valido());
    DefinicoesDialog dialogo(conta());
    const Painel painel(dialogo);
    painel.autenticacao->setCurrentIndex(2);
    // Index 2 is Google, the choice for which the secret's field is checked here. It must hide
    // what is typed, like a password field.
    QVERIFY(painel.segredo_cliente->isVisibleTo(&dialogo));
    QCOMPARE(painel.segredo_cliente->echoMode(), QLineEdit::Password);
    painel.id_cliente->setText(teste::id_cliente_teste);
    QTest::keyClicks(painel.segredo_cliente, escrito);

    iniciar_sessao(dialogo, estado);
    // All three rows reach the authorization step, since the secret is only checked later. That
    // request passes through the browser's address, so the secret must not be among its
    // parameters.
    const auto autorizacoes = servidor.pedidos(QStringLiteral("autorizacao"));
    QCOMPARE(autorizacoes.size(), 1);
    QVERIFY(!autorizacoes[0][QStringLiteral("parametros")].toObject().contains(QStringLiteral("client_secret")));
    const auto trocas = servidor.pedidos(QStringLiteral("token"));
    // Exactly one exchange, also in the rows that fail: a refused secret must not be tried again.
    QCOMPARE(trocas.size(), 1);
    const QJsonObject troca = trocas[0][QStringLiteral("formulario")].toObject();
    QCOMPARE(troca.contains(QStringLiteral("client_secret")), !escrito.isEmpty());
    // The two refused rows end here, because they have no session to save. Only "
    // GOCSPX-segredo/+= " equals the right secret once trimmed and goes on.
    if (escrito.trimmed() != segredo_google) {
        return;
    }
    // The slash, plus and equals signs test the form encoding: a plus sent as it is would be
    // decoded as a space.
    QCOMPARE(troca[QStringLiteral("client_secret")].toString(), segredo_google);

    dialogo.guardar();
    QCOMPARE(dialogo.result(), int(QDialog::Accepted));
    const Config escrito_no_ficheiro = teste::no_ficheiro();
    const QStringList chaves_google { "autenticacao", "id_cliente_oauth", "segredo_cliente_oauth_encriptado",
        "token_renovacao_encriptado" };
    // The encrypted secret goes between the client ID and the refresh token, and a Google account
    // writes no tenant.
    QCOMPARE(chaves_de(escrito_no_ficheiro), oito + chaves_google);
    QVERIFY(!teste::ler_ficheiro(ficheiro_config).contains("GOCSPX"));
    QCOMPARE(desencriptar_senha(valor(escrito_no_ficheiro, chaves::segredo_cliente_oauth_encriptado)), segredo_google);

    // The batch's renewal presents the stored secret.
    const oauth::Acesso acesso = oauth::renovar_acesso(escrito_no_ficheiro);
    QCOMPARE(acesso.erro, QString());
    QCOMPARE(acesso.token, QStringLiteral("token-de-acesso"));
    const auto pedidos = servidor.pedidos(QStringLiteral("token"));
    // The server keeps the earlier requests: the first is the exchange of the code at sign-in, the
    // second is this renewal.
    QCOMPARE(pedidos.size(), 2);
    QCOMPARE(pedidos[1][QStringLiteral("formulario")][QStringLiteral("client_secret")].toString(), segredo_google);
}

void TestDefinicoesOAuth::segredo_guardado_data()
{
    QTest::addColumn<QString>("passo");
    // What the save must leave: "=" asks for the very same encrypted text, "-" for no member, and
    // other values for a new token that decrypts to them.
    QTest::addColumn<QString>("segredo"); // saved; "=": the stored text, unchanged; "-": no such member
    QTest::newRow("sem mexer") << QString() << QStringLiteral("=");
    QTest::newRow("clique e escrever substitui a máscara") << QStringLiteral("novo") << QStringLiteral("novo");
    // Eight asterisks typed here are a new secret, taken literally, even though they look just
    // like the mask. The account's password field treats the same text as the stored password.
    QTest::newRow("oito asteriscos escritos") << teste::mascara << teste::mascara;
    // One Backspace removes the whole mask, not its last asterisk, and saving the empty field
    // drops the member.
    QTest::newRow("apagar") << QStringLiteral("apagar") << QStringLiteral("-");
    QTest::newRow("Microsoft não o guarda") << QStringLiteral("indice:1") << QStringLiteral("-");
    QTest::newRow("senha não o guarda") << QStringLiteral("indice:0") << QStringLiteral("-");
}

// A saved secret is never shown: a mask stands for it until typed over, and
// only a Google account's file holds it.
void TestDefinicoesOAuth::segredo_guardado()
{
    QFETCH(QString, passo);
    QFETCH(QString, segredo);
    dialogos::Simulacao simulacao;
    const QString guardado = encriptar_senha(segredo_google).token;
    Config cfg = conta({ { "autenticacao", "google" }, { "id_cliente_oauth", "abc" } });
    cfg[std::string { chaves::segredo_cliente_oauth_encriptado }] = guardado.toStdString();
    cfg[std::string { chaves::token_renovacao_encriptado }] = encriptar_senha(QStringLiteral("r")).token.toStdString();
    DefinicoesDialog dialogo(cfg);
    dialogo.show();
    // Clicks and keys depend on the field having the focus, so the window must be active before
    // the steps begin.
    QVERIFY(QTest::qWaitForWindowActive(&dialogo));
    QLineEdit* campo = Painel(dialogo).segredo_cliente;
    QCOMPARE(campo->text(), teste::mascara);
    QCOMPARE(campo->echoMode(), QLineEdit::Password);
    if (passo.startsWith(QStringLiteral("indice:"))) {
        Painel(dialogo).autenticacao->setCurrentIndex(passo.section(u':', 1).toInt());
        // Both the password and Microsoft choices hide the field, and neither may save its
        // content.
        QVERIFY(!campo->isVisible());
    } else if (!passo.isEmpty()) {
        // Clicks in the left part of the field, at mid height, as a user would before typing. The
        // first key after it must replace the mask and not be inserted among the asterisks.
        QTest::mouseClick(campo, Qt::LeftButton, {}, QPoint(campo->width() / 4, campo->height() / 2));
        if (passo == QStringLiteral("apagar")) {
            QTest::keyClick(campo, Qt::Key_Backspace);
        } else {
            QTest::keyClicks(campo, passo);
        }
    }
    QTest::mouseClick(filho<QPushButton>(dialogo, "btn_guardar"), Qt::LeftButton);
    QCOMPARE(dialogo.result(), int(QDialog::Accepted));
    QCOMPARE(campo->text(), QString()); // wiped once the dialog ended

    const Config escrito = teste::no_ficheiro();
    // Empty for the steps without a colon, so the two checks of the key list apply only to the
    // rows that change the provider.
    const QString indice = passo.section(u':', 1);
    if (indice == QStringLiteral("0")) {
        QCOMPARE(chaves_de(escrito), oito);
    } else if (indice == QStringLiteral("1")) {
        const QStringList chaves_ms { "autenticacao", "id_cliente_oauth", "inquilino_oauth",
            "token_renovacao_encriptado" };
        QCOMPARE(chaves_de(escrito), oito + chaves_ms);
    }
    // Read for all rows, but compared only where a secret is expected. For "-" the test looks for
    // the member itself, so an empty value left in the file would still fail.
    const QString obtido = valor(escrito, chaves::segredo_cliente_oauth_encriptado);
    if (segredo == QStringLiteral("-")) {
        QVERIFY(!escrito.contains(std::string { chaves::segredo_cliente_oauth_encriptado }));
    } else if (segredo == QStringLiteral("=")) {
        QCOMPARE(obtido, guardado);
    } else {
        QCOMPARE(desencriptar_senha(obtido), segredo);
    }
}

TALONIX_TEST_MAIN(TestDefinicoesOAuth)
#include "tst_definicoes_oauth.moc"
