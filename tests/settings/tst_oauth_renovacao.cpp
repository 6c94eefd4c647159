// Renewal of an OAuth 2.0 account's access token before a batch, against a
// local authorization server: refused and revoked grants, network failures,
// a rotated refresh token stored in place, and Google's client secret.
#include "settings/apoio_oauth.h"
#include "settings/chaves.h"
#include "settings/ficheiro_chave.h"
#include "settings/oauth_renovacao.h"
#include "settings/senha.h"
#include "support/apoio.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QtTest>

using namespace talonix;

namespace {

// The client secret of the Google account in these tests.
const QString segredo_google = QStringLiteral("GOCSPX-segredo/+=");

// A settings file of an OAuth account whose refresh token is `renovacao`.
Config conta_guardada(const QString& fornecedor, const QString& renovacao)
{
    // The config exists only in memory; a test that needs it on disk saves it itself. No client
    // secret is set here, so a Google test has to add one before it renews.
    Config cfg = Config::object();
    cfg[std::string { chaves::email_remetente }] = "rh@empresa.pt";
    cfg[std::string { chaves::utilizador_smtp }] = "rh@empresa.pt";
    cfg[std::string { chaves::servidor }] = "smtp.office365.com";
    cfg[std::string { chaves::porta }] = "587";
    cfg[std::string { chaves::senha_encriptada }] = "";
    cfg[std::string { chaves::autenticacao }] = fornecedor.toStdString();
    cfg[std::string { chaves::id_cliente_oauth }] = teste::id_cliente_teste.toStdString();
    // The refresh token is held encrypted, as renovar_acesso expects to find it, so a caller
    // passes the plain text and never a ready-made token.
    cfg[std::string { chaves::token_renovacao_encriptado }] = encriptar_senha(renovacao).token.toStdString();
    return cfg;
}

} // namespace

// Qt Test pairs each slot with the one of the same name ending in _data, and runs it once for each
// row added there. The base class supplies ca_, which the local servers are built from. Apart from
// validade, which only parses an answer, the tests call renovar_acesso against such a server and
// then check both the result and the requests the server recorded.
class TestRenovacao : public teste::TesteOAuth {
    Q_OBJECT

private Q_SLOTS:
    // Runs after every row, also after one that failed, so a settings file written by rotacao
    // cannot leak into the next row.
    void cleanup()
    {
        // This slot hides the one of the base class, which Qt Test would then not run by itself,
        // so it has to be called here.
        TesteOAuth::cleanup();
        QFile::remove(QString::fromLatin1(CONFIG_FILE));
    }

    void renovar_data();
    void renovar();
    void servidor_que_falha_data();
    void servidor_que_falha();
    void rotacao_data();
    void rotacao();
    void validade_data();
    void validade();
};

void TestRenovacao::renovar_data()
{
    QTest::addColumn<QString>("fornecedor");
    QTest::addColumn<QString>("guardada"); // "@ilegivel": a token made under another key
    QTest::addColumn<QString>("segredo"); // the stored client secret; "@ilegivel" as above
    QTest::addColumn<bool>("servidor_ligado");
    QTest::addColumn<QString>("erro"); // empty: renewed

    const QString de_novo = QStringLiteral(" Inicie sessão de novo em \"Definições\".");
    // Each reserved character would show a missing escape in the form body: "&" would end the
    // field early, "+" would arrive as a space and "%41" as "A". The test compares the refresh
    // token received with this exact text.
    const QString reservada = QStringLiteral("1//0g+a=b&c%41 d");
    QTest::newRow("Microsoft") << "microsoft"
                               << "renovacao-valida"
                               << "" << true << "";
    // A public client at Microsoft: a secret in a hand-edited file stays home.
    QTest::newRow("Microsoft não envia segredo") << "microsoft"
                                                 << "renovacao-valida" << segredo_google << true << "";
    QTest::newRow("Google") << "google"
                            << "renovacao-valida" << segredo_google << true << "";
    // Google's refresh tokens hold "/"; none of these may change on the way.
    QTest::newRow("caracteres reservados") << "google" << reservada << segredo_google << true << "";
    QTest::newRow("Microsoft revogada")
        << "microsoft"
        << "renovacao-revogada"
        << "" << true
        << "A sessão Microsoft 365 já não é válida (invalid_grant: AADSTS70008: The provided authorization code or "
           "refresh token has expired due to inactivity.)."
            + de_novo;
    QTest::newRow("Google revogada") << "google"
                                     << "renovacao-revogada" << segredo_google << true
                                     << "A sessão Google já não é válida (invalid_grant: Token has been expired or "
                                        "revoked.)."
            + de_novo;
    // A secret that is absent does not stop the request: it goes out without client_secret, and
    // the refusal comes from the server. A secret that is stored but unreadable, as in a later
    // row, ends the renewal before any request.
    QTest::newRow("Google sem segredo")
        << "google"
        << "renovacao-valida"
        << "" << true << "A sessão Google já não é válida (invalid_request: client_secret is missing.)." + de_novo;
    QTest::newRow("token ilegível") << "microsoft"
                                    << "@ilegivel"
                                    << "" << true << "A sessão Microsoft 365 guardada não pôde ser lida." + de_novo;
    QTest::newRow("segredo ilegível")
        << "google"
        << "renovacao-valida"
        << "@ilegivel" << true
        << "O segredo do cliente Google guardado não pôde ser lido. Introduza-o de novo em \"Definições\".";
    // This row must be a Google one, since the test redirects only token_google to the stopped
    // server's port.
    QTest::newRow("servidor parado") << "google"
                                     << "renovacao-valida" << segredo_google << false
                                     << "Não foi possível renovar o acesso à conta Google: ligação recusada. Tente "
                                        "de novo mais tarde.";
}

void TestRenovacao::renovar()
{
    QFETCH(QString, fornecedor);
    QFETCH(QString, guardada);
    QFETCH(QString, segredo);
    QFETCH(bool, servidor_ligado);
    QFETCH(QString, erro);
    // Held by pointer so that the row with a stopped server can destroy it halfway through the
    // test; a null pointer then also tells the checks below that there are no requests to read.
    auto servidor = std::make_unique<teste::ServidorOAuth>(*ca_,
        QJsonObject { { "renovacoes", QJsonArray { "renovacao-valida", "renovacao-revogada", "1//0g+a=b&c%41 d" } },
            { "revogados", QJsonArray { "renovacao-revogada" } }, { "segredo_cliente", segredo_google } });
    QVERIFY(servidor->valido());
    Config cfg = conta_guardada(fornecedor, guardada);
    // Despite its name, this encrypts ordinary text properly; only the marker "@ilegivel" becomes
    // a string that cannot be decrypted.
    const auto ilegivel = [](const QString& texto) {
        return texto == QStringLiteral("@ilegivel") ? std::string("gAAAAABoutrachave")
                                                    : encriptar_senha(texto).token.toStdString();
    };
    // Replaces the value set by conta_guardada, which encrypts the marker like any other text and
    // would leave a perfectly readable token.
    cfg[std::string { chaves::token_renovacao_encriptado }] = ilegivel(guardada);
    // With an empty secret the key stays out of the config altogether, instead of holding an
    // encrypted empty text.
    if (!segredo.isEmpty()) {
        cfg[std::string { chaves::segredo_cliente_oauth_encriptado }] = ilegivel(segredo);
    }
    if (!servidor_ligado) {
        // The port has to be read before the reset destroys the server. With nothing listening
        // there any more, the connection is refused.
        const int porta = servidor->porta();
        servidor.reset();
        oauth::parametros().token_google = QUrl(QStringLiteral("https://127.0.0.1:%1/token").arg(porta));
    }

    const oauth::Acesso acesso = oauth::renovar_acesso(cfg);
    QCOMPARE(acesso.erro, erro);
    QCOMPARE(acesso.token, erro.isEmpty() ? QStringLiteral("token-de-acesso") : QString());
    // This server was not told to rotate, so a successful renewal must not report a new refresh
    // token either.
    QCOMPARE(acesso.token_renovacao_encriptado, QString());
    // The cut-off "lid" matches both "lida" (session) and "lido" (secret), the two errors raised
    // before anything is sent. All other rows with a live server must have made exactly one
    // request, even those the server refused.
    if (servidor && !erro.contains(QStringLiteral("não pôde ser lid"))) {
        const auto pedidos = servidor->pedidos(QStringLiteral("token"));
        QCOMPARE(pedidos.size(), 1);
        const QJsonObject f = pedidos[0][QStringLiteral("formulario")].toObject();
        QCOMPARE(f[QStringLiteral("grant_type")].toString(), QStringLiteral("refresh_token"));
        QCOMPARE(f[QStringLiteral("refresh_token")].toString(), guardada);
        // Both conditions matter: the Microsoft row with a stored secret must not send it, and the
        // Google row without one must not send an empty field.
        QCOMPARE(
            f.contains(QStringLiteral("client_secret")), fornecedor == QStringLiteral("google") && !segredo.isEmpty());
        QVERIFY(
            !f.contains(QStringLiteral("client_secret")) || f[QStringLiteral("client_secret")].toString() == segredo);
    } else {
        // A stopped server has no list to check; a live one must not have been contacted when a
        // stored value was unreadable.
        QVERIFY(!servidor || servidor->pedidos(QStringLiteral("token")).isEmpty());
    }
}

void TestRenovacao::servidor_que_falha_data()
{
    QTest::addColumn<QJsonObject>("cenario");
    QTest::addColumn<QString>("erro");
    // The form holds the refresh token and Google's client secret: never sent
    // on, whatever the redirect.
    for (const int codigo : { 302, 307, 308 }) {
        QTest::addRow("redirecionamento %d", codigo)
            << QJsonObject { { "desviar", codigo } }
            << QStringLiteral("Não foi possível renovar o acesso à conta Google: o servidor de autorização respondeu "
                              "com um redirecionamento (HTTP %1), que não é seguido. Tente de novo mais tarde.")
                   .arg(codigo);
    }
    // Only the first line of each field, as in the log and the window.
    QTest::newRow("erro em várias linhas")
        << QJsonObject { { "erro_token",
               QJsonObject {
                   { "error", "invalid_grant\nX: y" }, { "error_description", "Revogado.\r\nTrace ID: 1" } } } }
        << QStringLiteral(
               "A sessão Google já não é válida (invalid_grant: Revogado.). Inicie sessão de novo em \"Definições\".");
}

void TestRenovacao::servidor_que_falha()
{
    QFETCH(QJsonObject, cenario);
    QFETCH(QString, erro);
    // The stored grant and secret are ones the server accepts, so the failure can come only from
    // what the row put in the scenario.
    cenario.insert("renovacoes", QJsonArray { "renovacao-valida" });
    cenario.insert("segredo_cliente", segredo_google);
    teste::ServidorOAuth servidor(*ca_, cenario);
    QVERIFY(servidor.valido());
    Config cfg = conta_guardada(QStringLiteral("google"), QStringLiteral("renovacao-valida"));
    cfg[std::string { chaves::segredo_cliente_oauth_encriptado }] = encriptar_senha(segredo_google).token.toStdString();
    const oauth::Acesso acesso = oauth::renovar_acesso(cfg);
    QCOMPARE(acesso.erro, erro);
    QCOMPARE(acesso.token, QString());
    // One request shows that a failure is not retried, and none under "desviado" that the redirect
    // target was never contacted.
    QCOMPARE(servidor.pedidos(QStringLiteral("token")).size(), 1);
    QCOMPARE(servidor.pedidos(QStringLiteral("desviado")).size(), 0);
}

void TestRenovacao::rotacao_data()
{
    QTest::addColumn<bool>("ficheiro_mudou");
    QTest::newRow("ficheiro como estava") << false;
    QTest::newRow("ficheiro guardado entretanto") << true;
}

void TestRenovacao::rotacao()
{
    QFETCH(bool, ficheiro_mudou);
    teste::ServidorOAuth servidor(*ca_, { { "renovacoes", QJsonArray { "renovacao-antiga" } }, { "rodar", true } });
    QVERIFY(servidor.valido());
    const Config cfg = conta_guardada(QStringLiteral("microsoft"), QStringLiteral("renovacao-antiga"));
    // renovar_acesso gets cfg while the disk may hold something else, as when another session
    // saves the settings during a renewal.
    Config no_disco = cfg;
    if (ficheiro_mudou) {
        no_disco[std::string { chaves::token_renovacao_encriptado }]
            = encriptar_senha(QStringLiteral("de outra sessão")).token.toStdString();
    }
    // guardar_config gives a value that tests false on success, hence the negation.
    QVERIFY(!guardar_config(no_disco));
    const QByteArray antes = teste::ler_ficheiro(QString::fromLatin1(CONFIG_FILE));

    const oauth::Acesso acesso = oauth::renovar_acesso(cfg);
    QCOMPARE(acesso.erro, QString());
    QCOMPARE(acesso.token, QStringLiteral("token-de-acesso"));
    const QByteArray depois = teste::ler_ficheiro(QString::fromLatin1(CONFIG_FILE));
    if (ficheiro_mudou) {
        // The access token is still usable, but the rotated refresh token is neither reported nor
        // written, because the file no longer holds the token the renewal started from. The other
        // session's value stays untouched.
        QCOMPARE(acesso.token_renovacao_encriptado, QString());
        QCOMPARE(depois, antes);
        return;
    }
    // Only the one value changed, in its place; the rest is byte for byte.
    QVERIFY(!acesso.token_renovacao_encriptado.isEmpty());
    Config esperado = cfg;
    // Encrypting the same text twice gives different Fernet tokens, so the expected file must
    // reuse the returned one rather than encrypt the new refresh token again.
    esperado[std::string { chaves::token_renovacao_encriptado }] = acesso.token_renovacao_encriptado.toStdString();
    // The settings file is text: its lines end as the system's text files do.
#ifdef Q_OS_WIN
    QCOMPARE(depois, serializar_config(esperado, "\r\n"));
#else
    QCOMPARE(depois, serializar_config(esperado, "\n"));
#endif
    const QString nova = servidor.ultima_renovacao();
    QVERIFY(!nova.isEmpty() && nova != QStringLiteral("renovacao-antiga"));
    // The new refresh token must not reach the file in plain text, only encrypted.
    QVERIFY(!depois.contains(nova.toUtf8()));
    QCOMPARE(desencriptar_senha(acesso.token_renovacao_encriptado), nova);
    // Python's cryptography reads the stored token with the same key file.
    const auto python = teste::python({ teste::script(QStringLiteral("settings/fernet_py.py")),
                                          QStringLiteral("decifrar"), QString::fromLatin1(KEY_FILE) },
        acesso.token_renovacao_encriptado.toLatin1());
    QCOMPARE(python.codigo, 0);
    QCOMPARE(QString::fromUtf8(python.saida), nova);
}

void TestRenovacao::validade_data()
{
    QTest::addColumn<QByteArray>("expires_in"); // JSON; empty: absent
    QTest::addColumn<int>("segundos");
    QTest::newRow("número") << QByteArray("3599") << 3599;
    QTest::newRow("texto") << QByteArray("\"5400\"") << 5400;
    QTest::newRow("ausente: uma hora") << QByteArray() << 3600;
    QTest::newRow("zero") << QByteArray("0") << 3600;
    QTest::newRow("negativo") << QByteArray("-5") << 3600;
    QTest::newRow("texto sem número") << QByteArray("\"uma hora\"") << 3600;
    // 1e12 seconds is far beyond the 86400 of a day, so it falls back to one hour like the missing
    // and malformed values, rather than being cut down to a day.
    QTest::newRow("mais de um dia") << QByteArray("1e12") << 3600;
}

// How long an access token lasts decides when a long run renews it: a value
// the answer does not give, or gives wrong, never stretches it.
void TestRenovacao::validade()
{
    QFETCH(QByteArray, expires_in);
    QFETCH(int, segundos);
    // The object is left open so that the optional field can be appended; the closing brace is
    // added in the call below. The row "texto" ends as ,"expires_in":"5400"} because its bytes
    // bring their own quotes.
    QByteArray corpo = R"({"token_type":"Bearer","access_token":"A")";
    if (!expires_in.isEmpty()) {
        corpo += R"(,"expires_in":)" + expires_in;
    }
    const auto resposta = oauth::ler_resposta_token(200, corpo + '}');
    // std::get throws if the answer was read as anything other than Tokens, so a bad lifetime must
    // not turn a good answer into an error.
    QCOMPARE(std::get<oauth::Tokens>(resposta).validade.count(), segundos);
}

TALONIX_TEST_MAIN_CORE(TestRenovacao)
#include "tst_oauth_renovacao.moc"
