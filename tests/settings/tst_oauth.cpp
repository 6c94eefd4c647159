// OAuth 2.0 sign-in against a local authorization server that checks what the
// providers check: PKCE, the loopback redirect, the state, no client secret.
#include "settings/apoio_oauth.h"
#include "settings/oauth.h"
#include "settings/oauth_sessao.h"
#include "support/apoio.h"

#include <QDir>
#include <QTcpSocket>
#include <QUrlQuery>
#include <QtTest>

using namespace talonix;

namespace {

struct Resultado {
    std::optional<oauth::Tokens> tokens;
    QString falha;
};

oauth::Conta conta(const QString& fornecedor, const QString& inquilino = {})
{
    const auto qual = fornecedor == QStringLiteral("google") ? oauth::Fornecedor::Google : oauth::Fornecedor::Microsoft;
    return { qual, teste::id_cliente_teste, inquilino };
}

Resultado iniciar_sessao(const oauth::Conta& c, const QString& login = QStringLiteral("rh@empresa.pt"))
{
    oauth::InicioSessao sessao(c, login, {});
    Resultado resultado;
    bool fim = false;
    QObject::connect(&sessao, &oauth::InicioSessao::concluida, [&](const oauth::Tokens& t) {
        resultado.tokens = t;
        fim = true;
    });
    QObject::connect(&sessao, &oauth::InicioSessao::falhou, [&](const QString& motivo) {
        resultado.falha = motivo;
        fim = true;
    });
    sessao.iniciar();
    if (!QTest::qWaitFor([&] { return fim; }, 30000)) {
        resultado.falha = QStringLiteral("(o início de sessão nunca terminou)");
    }
    return resultado;
}

bool porta_aberta(int porta)
{
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), static_cast<quint16>(porta));
    return socket.waitForConnected(2000);
}

int porta_de_regresso(const QString& redirect_uri) { return QUrl(redirect_uri).port(); }

} // namespace

class TestOAuth : public QObject {
    Q_OBJECT

    std::unique_ptr<teste::AutoridadeTeste> ca_;

private Q_SLOTS:
    void initTestCase()
    {
        ca_ = std::make_unique<teste::AutoridadeTeste>(QDir::currentPath());
        QVERIFY(ca_->valida());
        ca_->confiar();
        teste::repor_parametros_oauth();
    }

    void cleanup() { teste::repor_parametros_oauth(); }

    void pkce();
    void pontos_data();
    void pontos();
    void resposta_token_data();
    void resposta_token();
    void inicio_de_sessao_data();
    void inicio_de_sessao();
    void falha_antes_do_navegador_data();
    void falha_antes_do_navegador();
    void cancelar_fecha_a_porta();
};

void TestOAuth::pkce()
{
    // RFC 7636 appendix B.
    QCOMPARE(oauth::desafio_s256("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
        QByteArray("E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"));
    const auto um = oauth::gerar_verificador();
    const auto outro = oauth::gerar_verificador();
    QVERIFY(um && outro);
    QCOMPARE(um->size(), 86); // RFC 7636 4.1: 43 to 128 characters
    QVERIFY(QRegularExpression(QStringLiteral("^[A-Za-z0-9_-]+$")).match(QString::fromLatin1(*um)).hasMatch());
    QVERIFY(*um != *outro);
    QCOMPARE(oauth::gerar_estado()->size(), 43);
}

void TestOAuth::pontos_data()
{
    QTest::addColumn<QString>("fornecedor");
    QTest::addColumn<QString>("inquilino");
    QTest::addColumn<QString>("autorizacao"); // or the error
    QTest::addColumn<QString>("token");
    QTest::addColumn<QString>("escopo");
    const QString ms = QStringLiteral("https://login.microsoftonline.com/");
    const QString escopo_ms = QStringLiteral("https://outlook.office.com/SMTP.Send offline_access");
    QTest::newRow("Microsoft sem inquilino")
        << "microsoft"
        << "" << ms + "organizations/oauth2/v2.0/authorize" << ms + "organizations/oauth2/v2.0/token" << escopo_ms;
    QTest::newRow("Microsoft com domínio")
        << "microsoft"
        << "contoso.onmicrosoft.com" << ms + "contoso.onmicrosoft.com/oauth2/v2.0/authorize"
        << ms + "contoso.onmicrosoft.com/oauth2/v2.0/token" << escopo_ms;
    QTest::newRow("Google ignora o inquilino") << "google"
                                               << "x/y"
                                               << "https://accounts.google.com/o/oauth2/v2/auth"
                                               << "https://oauth2.googleapis.com/token"
                                               << "https://mail.google.com/";
    QTest::newRow("inquilino com barra") << "microsoft"
                                         << "a/../b"
                                         << "o inquilino «a/../b» não é válido"
                                         << ""
                                         << "";
    QTest::newRow("inquilino com ?") << "microsoft"
                                     << "x?y=1"
                                     << "o inquilino «x?y=1» não é válido"
                                     << ""
                                     << "";
}

void TestOAuth::pontos()
{
    QFETCH(QString, fornecedor);
    QFETCH(QString, inquilino);
    QFETCH(QString, autorizacao);
    QFETCH(QString, token);
    QFETCH(QString, escopo);
    oauth::parametros() = oauth::Parametros {}; // the published endpoints
    const auto obtido = oauth::pontos(conta(fornecedor, inquilino));
    if (token.isEmpty()) {
        QCOMPARE(std::get<QString>(obtido), autorizacao);
        return;
    }
    const auto& p = std::get<oauth::Pontos>(obtido);
    QCOMPARE(p.autorizacao.toString(), autorizacao);
    QCOMPARE(p.token.toString(), token);
    QCOMPARE(p.escopo, escopo);
}

void TestOAuth::resposta_token_data()
{
    QTest::addColumn<int>("http");
    QTest::addColumn<QByteArray>("corpo");
    QTest::addColumn<QString>("acesso"); // empty: a failure
    QTest::addColumn<QString>("renovacao_ou_detalhe");
    QTest::addColumn<bool>("recusada");
    QTest::addColumn<QString>("identidade");

    const QByteArray jwt = "eyJhbGciOiJub25lIn0."
        + QByteArray(R"({"preferred_username":"ana@empresa.pt","email":"x@y"})")
              .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)
        + ".sig";
    QTest::newRow("com renovação") << 200
                                   << QByteArray(R"({"token_type":"Bearer","access_token":"A","refresh_token":"R"})")
                                   << "A"
                                   << "R" << false << "";
    QTest::newRow("bearer minúsculas, sem renovação")
        << 200 << QByteArray(R"({"token_type":"bearer","access_token":"A"})") << "A"
        << "" << false << "";
    QTest::newRow("id_token") << 200 << R"({"token_type":"Bearer","access_token":"A","id_token":")" + jwt + "\"}"
                              << "A"
                              << "" << false << "ana@empresa.pt";
    QTest::newRow("id_token ilegível") << 200
                                       << QByteArray(R"({"token_type":"Bearer","access_token":"A","id_token":"x.y"})")
                                       << "A"
                                       << "" << false << "";
    QTest::newRow("invalid_grant em várias linhas")
        << 400 << QByteArray(R"({"error":"invalid_grant","error_description":"AADSTS70008: expired.\r\nTrace ID: 1"})")
        << ""
        << "invalid_grant: AADSTS70008: expired." << true << "";
    QTest::newRow("erro sem descrição") << 401 << QByteArray(R"({"error":"invalid_client"})") << ""
                                        << "invalid_client" << true << "";
    QTest::newRow("servidor indisponível") << 503 << QByteArray(R"({"error":"temporarily_unavailable"})") << ""
                                           << "temporarily_unavailable" << false << "";
    QTest::newRow("sem access_token") << 200 << QByteArray(R"({"token_type":"Bearer"})") << ""
                                      << "resposta inesperada do servidor de autorização (HTTP 200)" << false << "";
    QTest::newRow("outro tipo de token") << 200 << QByteArray(R"({"token_type":"mac","access_token":"A"})") << ""
                                         << "resposta inesperada do servidor de autorização (HTTP 200)" << false << "";
    QTest::newRow("página HTML") << 502 << QByteArray("<html>Bad gateway</html>") << ""
                                 << "resposta inesperada do servidor de autorização (HTTP 502)" << false << "";
}

void TestOAuth::resposta_token()
{
    QFETCH(int, http);
    QFETCH(QByteArray, corpo);
    QFETCH(QString, acesso);
    QFETCH(QString, renovacao_ou_detalhe);
    QFETCH(bool, recusada);
    QFETCH(QString, identidade);
    const auto resposta = oauth::ler_resposta_token(http, corpo);
    if (acesso.isEmpty()) {
        const auto& falha = std::get<oauth::Falha>(resposta);
        QCOMPARE(falha.detalhe, renovacao_ou_detalhe);
        QCOMPARE(falha.recusada, recusada);
        return;
    }
    const auto& tokens = std::get<oauth::Tokens>(resposta);
    QCOMPARE(tokens.acesso, acesso);
    QCOMPARE(tokens.renovacao, renovacao_ou_detalhe);
    QCOMPARE(tokens.identidade, identidade);
}

void TestOAuth::inicio_de_sessao_data()
{
    QTest::addColumn<QString>("fornecedor");
    QTest::addColumn<QString>("inquilino");
    QTest::addColumn<QJsonObject>("cenario");
    QTest::addColumn<QString>("falha"); // empty: signed in
    QTest::addColumn<QString>("identidade");

    QTest::newRow("Microsoft") << "microsoft"
                               << "" << QJsonObject {} << ""
                               << "";
    QTest::newRow("Microsoft, inquilino próprio") << "microsoft"
                                                  << "contoso.onmicrosoft.com" << QJsonObject {} << ""
                                                  << "";
    QTest::newRow("Google") << "google"
                            << "" << QJsonObject {} << ""
                            << "";
    // Google's codes hold "/": it must reach the token endpoint as it left.
    QTest::newRow("código com caracteres reservados") << "google"
                                                      << "" << QJsonObject { { "codigo", "4/0Ab+c=d.e_f-g~" } } << ""
                                                      << "";
    QTest::newRow("id_token diz quem") << "microsoft"
                                       << ""
                                       << QJsonObject { { "id_token",
                                              QJsonObject { { "preferred_username", "ana@empresa.pt" } } } }
                                       << ""
                                       << "ana@empresa.pt";
    QTest::newRow("utilizador recusa") << "microsoft"
                                       << "" << QJsonObject { { "negar", true } }
                                       << "o fornecedor recusou o pedido (access_denied: The user has denied access)"
                                       << "";
    QTest::newRow("estado trocado") << "google"
                                    << "" << QJsonObject { { "trocar_estado", true } }
                                    << "a resposta do navegador não corresponde a este pedido"
                                    << "";
    QTest::newRow("troca do código recusada")
        << "microsoft"
        << "" << QJsonObject { { "recusar_troca", true } }
        << "o servidor de autorização recusou o pedido (invalid_grant: AADSTS54005: OAuth2 Authorization code was "
           "already redeemed.)"
        << "";
    QTest::newRow("sem token de renovação")
        << "google"
        << "" << QJsonObject { { "sem_renovacao", true } } << "o fornecedor não devolveu um token de renovação"
        << "";
    // The server shows its own error page and never sends the browser back.
    QTest::newRow("ID de cliente desconhecido")
        << "microsoft"
        << "" << QJsonObject { { "id_cliente", "outro" } } << "o navegador não regressou a tempo; tente de novo"
        << "";
}

void TestOAuth::inicio_de_sessao()
{
    QFETCH(QString, fornecedor);
    QFETCH(QString, inquilino);
    QFETCH(QJsonObject, cenario);
    QFETCH(QString, falha);
    QFETCH(QString, identidade);
    teste::ServidorOAuth servidor(*ca_, cenario);
    QVERIFY(servidor.valido());

    const Resultado resultado = iniciar_sessao(conta(fornecedor, inquilino));
    QCOMPARE(resultado.falha, falha);

    const auto autorizacoes = servidor.pedidos(QStringLiteral("autorizacao"));
    QCOMPARE(autorizacoes.size(), 1);
    const QJsonObject p = autorizacoes[0][QStringLiteral("parametros")].toObject();
    QCOMPARE(p[QStringLiteral("code_challenge_method")].toString(), QStringLiteral("S256"));
    QCOMPARE(p[QStringLiteral("login_hint")].toString(), QStringLiteral("rh@empresa.pt"));
    QVERIFY(!p.contains(QStringLiteral("client_secret")));
    const QString regresso = p[QStringLiteral("redirect_uri")].toString();
    QVERIFY2(regresso.startsWith(QStringLiteral("http://127.0.0.1:")), qPrintable(regresso));
    if (fornecedor == QStringLiteral("microsoft")) {
        const QString esperado = (inquilino.isEmpty() ? QStringLiteral("organizations") : inquilino);
        QCOMPARE(autorizacoes[0][QStringLiteral("caminho")].toString(),
            QStringLiteral("/%1/oauth2/v2.0/authorize").arg(esperado));
    }
    // Whatever the outcome, nothing listens for the browser any more.
    QVERIFY(!porta_aberta(porta_de_regresso(regresso)));
    if (!falha.isEmpty()) {
        QVERIFY(!resultado.tokens);
        return;
    }
    QVERIFY(resultado.tokens);
    QCOMPARE(resultado.tokens->acesso, QStringLiteral("token-de-acesso"));
    QCOMPARE(resultado.tokens->renovacao, servidor.ultima_renovacao());
    QVERIFY(!resultado.tokens->renovacao.isEmpty());
    QCOMPARE(resultado.tokens->identidade, identidade);
    const auto trocas = servidor.pedidos(QStringLiteral("token"));
    QCOMPARE(trocas.size(), 1);
    const QJsonObject formulario = trocas[0][QStringLiteral("formulario")].toObject();
    QCOMPARE(formulario[QStringLiteral("grant_type")].toString(), QStringLiteral("authorization_code"));
    QCOMPARE(formulario[QStringLiteral("code_verifier")].toString().size(), 86);
    QVERIFY(!formulario.contains(QStringLiteral("client_secret")));
}

void TestOAuth::falha_antes_do_navegador_data()
{
    QTest::addColumn<QString>("id_cliente");
    QTest::addColumn<QString>("inquilino");
    QTest::addColumn<bool>("navegador_abre");
    QTest::addColumn<QString>("falha");
    QTest::newRow("sem ID de cliente") << ""
                                       << "" << true << "indique o ID da aplicação (cliente)";
    QTest::newRow("inquilino inválido") << "x"
                                        << "um inquilino" << true << "o inquilino «um inquilino» não é válido";
    QTest::newRow("navegador não abre") << "x"
                                        << "" << false << "não foi possível abrir o navegador";
}

void TestOAuth::falha_antes_do_navegador()
{
    QFETCH(QString, id_cliente);
    QFETCH(QString, inquilino);
    QFETCH(bool, navegador_abre);
    QFETCH(QString, falha);
    QList<QUrl> abertos;
    oauth::parametros().navegador = [&](const QUrl& url) {
        abertos << url;
        return navegador_abre;
    };
    oauth::InicioSessao sessao({ oauth::Fornecedor::Microsoft, id_cliente, inquilino }, {}, {});
    QSignalSpy falhou(&sessao, &oauth::InicioSessao::falhou);
    sessao.iniciar();
    QCOMPARE(falhou.size(), 1);
    QCOMPARE(falhou[0][0].toString(), falha);
    QCOMPARE(abertos.size(), navegador_abre ? 0 : 1);
    if (!abertos.isEmpty()) {
        const QString regresso
            = QUrlQuery(abertos[0]).queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded);
        QVERIFY(!porta_aberta(porta_de_regresso(regresso)));
    }
}

void TestOAuth::cancelar_fecha_a_porta()
{
    QList<QUrl> abertos;
    oauth::parametros().navegador = [&](const QUrl& url) {
        abertos << url;
        return true;
    };
    auto sessao = std::make_unique<oauth::InicioSessao>(
        conta(QStringLiteral("microsoft")), QString(), std::function<bool(const QUrl&)> {});
    sessao->iniciar();
    QCOMPARE(abertos.size(), 1);
    const QString regresso = QUrlQuery(abertos[0]).queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded);
    QVERIFY(porta_aberta(porta_de_regresso(regresso)));
    sessao.reset();
    QVERIFY(!porta_aberta(porta_de_regresso(regresso)));
}

TALONIX_TEST_MAIN_CORE(TestOAuth)
#include "tst_oauth.moc"
