// OAuth 2.0 sign-in against a local authorization server that checks what the
// providers check: PKCE, the loopback redirect, the state, no client secret.
#include "settings/apoio_oauth.h"
#include "settings/oauth.h"
#include "settings/oauth_sessao.h"
#include "support/apoio.h"

#include <QDir>
#include <QNetworkInterface>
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

bool porta_aberta(int porta, const QString& anfitriao = QStringLiteral("127.0.0.1"))
{
    QTcpSocket socket;
    socket.connectToHost(anfitriao, static_cast<quint16>(porta));
    return socket.waitForConnected(2000);
}

int porta_de_regresso(const QString& redirect_uri) { return QUrl(redirect_uri).port(); }

int porta_de_regresso(const QUrl& autorizacao)
{
    return porta_de_regresso(QUrlQuery(autorizacao).queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded));
}

// Sends `pedido` to the loopback port as a browser would and returns all the
// answer, without blocking the event loop the sign-in runs in.
QByteArray pedir_ao_regresso(int porta, const QByteArray& pedido)
{
    QTcpSocket socket;
    QByteArray resposta;
    QObject::connect(&socket, &QTcpSocket::readyRead, [&] { resposta += socket.readAll(); });
    socket.connectToHost(QHostAddress(QHostAddress::LocalHost), static_cast<quint16>(porta));
    socket.write(pedido);
    if (!QTest::qWaitFor([&] { return socket.state() == QAbstractSocket::UnconnectedState; }, 5000)) {
        return QByteArrayLiteral("(a ligação ficou aberta)");
    }
    return resposta + socket.readAll();
}

// The browser: records every address it is asked to open, and opens it if `abre`.
void navegador_que_regista(QList<QUrl>& abertos, bool abre = true)
{
    oauth::parametros().navegador = [&abertos, abre](const QUrl& url) {
        abertos << url;
        return abre;
    };
}

} // namespace

class TestOAuth : public teste::TesteOAuth {
    Q_OBJECT

private Q_SLOTS:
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
    void escuta_so_em_127_0_0_1();
    void login_com_caracteres_reservados();
    void pedidos_que_nao_sao_o_regresso_data();
    void pedidos_que_nao_sao_o_regresso();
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
    // Back through the browser as "+" and "%252B": decoded once, they are a
    // space and the three characters "%2B".
    QTest::newRow("código com espaço e %2B") << "google"
                                             << "" << QJsonObject { { "codigo", "4/0A b+%2B" } } << ""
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
    navegador_que_regista(abertos, navegador_abre);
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
    navegador_que_regista(abertos);
    auto sessao = std::make_unique<oauth::InicioSessao>(
        conta(QStringLiteral("microsoft")), QString(), std::function<bool(const QUrl&)> {});
    sessao->iniciar();
    QCOMPARE(abertos.size(), 1);
    const QString regresso = QUrlQuery(abertos[0]).queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded);
    QVERIFY(porta_aberta(porta_de_regresso(regresso)));
    sessao.reset();
    QVERIFY(!porta_aberta(porta_de_regresso(regresso)));
}

void TestOAuth::escuta_so_em_127_0_0_1()
{
    QList<QUrl> abertos;
    navegador_que_regista(abertos);
    oauth::InicioSessao sessao(conta(QStringLiteral("microsoft")), {}, {});
    sessao.iniciar();
    QCOMPARE(abertos.size(), 1);
    const int porta = porta_de_regresso(abertos[0]);
    QVERIFY(porta_aberta(porta));
    QStringList outros { QStringLiteral("127.0.0.2"), QStringLiteral("::1") };
    for (const QHostAddress& endereco : QNetworkInterface::allAddresses()) {
        if (!endereco.isLoopback()) {
            outros << endereco.toString();
        }
    }
    for (const QString& anfitriao : outros) {
        QVERIFY2(!porta_aberta(porta, anfitriao), qPrintable(anfitriao));
    }
}

void TestOAuth::login_com_caracteres_reservados()
{
    teste::ServidorOAuth servidor(*ca_);
    QVERIFY(servidor.valido());
    const QString login = QStringLiteral("rh+salários&c=1@empresa.pt");
    QCOMPARE(iniciar_sessao(conta(QStringLiteral("google")), login).falha, QString());
    const auto autorizacoes = servidor.pedidos(QStringLiteral("autorizacao"));
    QCOMPARE(autorizacoes.size(), 1);
    QCOMPARE(autorizacoes[0][QStringLiteral("parametros")][QStringLiteral("login_hint")].toString(), login);
}

void TestOAuth::pedidos_que_nao_sao_o_regresso_data()
{
    // The loopback server's cap on a request's line and headers.
    constexpr qsizetype limite = 8 * 1024;
    QTest::addColumn<QByteArray>("pedido");
    QTest::addColumn<QByteArray>("estado");
    QTest::newRow("ícone") << QByteArray("GET /favicon.ico HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
                           << QByteArray("404 Not Found");
    QTest::newRow("outro caminho com código")
        << QByteArray("GET /outro?code=x&state=y HTTP/1.1\r\n\r\n") << QByteArray("404 Not Found");
    QTest::newRow("outro método") << QByteArray("POST /?code=x HTTP/1.1\r\nContent-Length: 0\r\n\r\n")
                                  << QByteArray("405 Method Not Allowed");
    QTest::newRow("linha ilegível") << QByteArray("GET /?code=x\r\n\r\n") << QByteArray("400 Bad Request");
    QTest::newRow("pedido longo demais") << "GET /?code=" + QByteArray(limite + 1 - 11, 'a')
                                         << QByteArray("431 Request Header Fields Too Large");
}

// Only a GET of "/" is the browser's return; anything else gets its refusal
// and the sign-in keeps waiting for the real one.
void TestOAuth::pedidos_que_nao_sao_o_regresso()
{
    QFETCH(QByteArray, pedido);
    QFETCH(QByteArray, estado);
    QList<QUrl> abertos;
    navegador_que_regista(abertos);
    oauth::InicioSessao sessao(conta(QStringLiteral("microsoft")), {}, {});
    QSignalSpy falhou(&sessao, &oauth::InicioSessao::falhou);
    QSignalSpy concluida(&sessao, &oauth::InicioSessao::concluida);
    sessao.iniciar();
    QCOMPARE(abertos.size(), 1);
    const int porta = porta_de_regresso(abertos[0]);

    const QByteArray recusa = pedir_ao_regresso(porta, pedido);
    QVERIFY2(recusa.startsWith("HTTP/1.1 " + estado + "\r\n"), recusa.left(200).constData());
    QCOMPARE(falhou.size(), 0);
    QCOMPARE(concluida.size(), 0);

    const QByteArray regresso = pedir_ao_regresso(porta,
        "GET /?error=access_denied&error_description=The+user+has%20denied+access HTTP/1.1\r\n"
        "Host: 127.0.0.1\r\n\r\n");
    QVERIFY2(regresso.startsWith("HTTP/1.1 200 OK\r\n"), regresso.constData());
    QVERIFY2(regresso.endsWith("\r\n\r\nPode fechar esta janela e voltar ao Talonix."), regresso.constData());
    QCOMPARE(falhou.size(), 1);
    QCOMPARE(falhou[0][0].toString(),
        QStringLiteral("o fornecedor recusou o pedido (access_denied: The user has denied access)"));
    QVERIFY(!porta_aberta(porta));
}

TALONIX_TEST_MAIN_CORE(TestOAuth)
#include "tst_oauth.moc"
