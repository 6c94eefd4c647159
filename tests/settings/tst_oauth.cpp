// OAuth 2.0 sign-in against a local authorization server that checks what the
// providers check: PKCE, the loopback redirect, the state, no client secret;
// and how the token endpoints' answers are read.
#include "settings/apoio_oauth.h"
#include "settings/oauth.h"
#include "settings/oauth_http.h"
#include "settings/oauth_sessao.h"
#include "support/apoio.h"

#include <QUrlQuery>
#include <QtTest>

using namespace talonix;

using namespace talonix::teste;

// Most tests here call one function with the rows of a table and need no server.
// inicio_de_sessao() and login_com_caracteres_reservados() run the whole sign-in against a
// ServidorOAuth and then read its record of requests, while falha_antes_do_navegador() drives the
// session object directly, with no server behind it.
class TestOAuth : public teste::TesteOAuth {
    Q_OBJECT

private Q_SLOTS:
    void pkce();
    void pontos_data();
    void pontos();
    void formulario_data();
    void formulario();
    void resposta_token_data();
    void resposta_token();
    void inicio_de_sessao_data();
    void inicio_de_sessao();
    void falha_antes_do_navegador_data();
    void falha_antes_do_navegador();
    void login_com_caracteres_reservados();
    void resposta_http_data();
    void resposta_http();
};

void TestOAuth::pkce()
{
    // RFC 7636 appendix B.
    QCOMPARE(oauth::desafio_s256("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
        QByteArray("E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"));
    const auto um = oauth::gerar_verificador();
    const auto outro = oauth::gerar_verificador();
    // Both generators can come back empty, so this is checked before the values are dereferenced
    // below.
    QVERIFY(um && outro);
    // 86 is what 64 bytes take in base64url without padding: 64 * 4 / 3, rounded up.
    QCOMPARE(um->size(), 86); // RFC 7636 4.1: 43 to 128 characters
    // The base64url alphabet lies within the characters PKCE permits, and none of them needs
    // escaping in a form.
    QVERIFY(QRegularExpression(QStringLiteral("^[A-Za-z0-9_-]+$")).match(QString::fromLatin1(*um)).hasMatch());
    QVERIFY(*um != *outro);
    // By the same sum, 32 bytes give 43 characters.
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
    // An empty tenant falls back to "organizations" in both endpoints.
    QTest::newRow("Microsoft sem inquilino")
        << "microsoft"
        << "" << ms + "organizations/oauth2/v2.0/authorize" << ms + "organizations/oauth2/v2.0/token" << escopo_ms;
    QTest::newRow("Microsoft com domínio")
        << "microsoft"
        << "contoso.onmicrosoft.com" << ms + "contoso.onmicrosoft.com/oauth2/v2.0/authorize"
        << ms + "contoso.onmicrosoft.com/oauth2/v2.0/token" << escopo_ms;
    // This tenant holds a slash, which the Microsoft rows below refuse. For Google it is not even
    // checked, as the addresses have no place for it.
    QTest::newRow("Google ignora o inquilino") << "google"
                                               << "x/y"
                                               << "https://accounts.google.com/o/oauth2/v2/auth"
                                               << "https://oauth2.googleapis.com/token"
                                               << "https://mail.google.com/";
    // The tenant becomes one segment of the URL's path. Accepted as it is, this one would add
    // segments and lead to another path, so it is refused, not escaped, and the message quotes it.
    QTest::newRow("inquilino com barra") << "microsoft"
                                         << "a/../b"
                                         << "o inquilino «a/../b» não é válido"
                                         << ""
                                         << "";
    // A question mark would end the path after "x" and turn the rest of the address into a query.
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
    // The result holds either the error text or the endpoints, and std::get throws when the other
    // one came back. An empty token column marks the rows that expect the error.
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

void TestOAuth::formulario_data()
{
    QTest::addColumn<QString>("valor");
    // Mixes characters that must be escaped with the four that must stay as they are, "~._-". The
    // space becomes "%20", not the "+" that some form encoders write.
    QTest::newRow("reservados") << QStringLiteral("a+b&c=d/e?f#g%h i~._-");
    QTest::newRow("acentos") << QStringLiteral("Olá, ção");
    // One character that UTF-16 holds as a surrogate pair. The pair must be joined before
    // encoding, giving four escaped bytes instead of two broken halves.
    QTest::newRow("fora do plano básico") << QString::fromUtf8("x\xF0\x9F\x98\x80y");
    // Half a pair has no valid UTF-8 form. The row asks for the same substitute that Qt's encoder
    // writes, with the "z" after it intact.
    QTest::newRow("surrogate isolado") << QString(QChar(0xD800)) + u'z';
    // An empty value keeps its field: the name and "=" are still written.
    QTest::newRow("vazio") << QString();
}

// The form is written without Qt's encoder, which leaves copies of what it
// encodes; it must give exactly what that encoder gives.
void TestOAuth::formulario()
{
    QFETCH(QString, valor);
    // The first name has a space and an accent, so names are seen to be encoded as well as values
    // ("chave%20%C3%A0"). The second field brings in the "&" between fields.
    const oauth::Formulario campos { { QStringLiteral("chave à"), valor }, { QStringLiteral("outra"), valor } };
    QCOMPARE(oauth::codificar_formulario(campos),
        QUrl::toPercentEncoding(QStringLiteral("chave à")) + '=' + QUrl::toPercentEncoding(valor)
            + "&outra=" + QUrl::toPercentEncoding(valor));
}

void TestOAuth::resposta_token_data()
{
    QTest::addColumn<int>("http");
    QTest::addColumn<QByteArray>("corpo");
    QTest::addColumn<QString>("acesso"); // empty: a failure
    // The refresh token in rows that succeed, where empty means none was sent; in the others, the
    // failure's detail.
    QTest::addColumn<QString>("renovacao_ou_detalhe");
    // Compared only in rows that fail. It is true when the server turned the request down (400 and
    // 401 here) and false for an outage, a redirect or an answer that cannot be used.
    QTest::addColumn<bool>("recusada");
    QTest::addColumn<QString>("identidade");

    // A token of three parts joined by dots, with the claims in the middle one as unpadded
    // base64url. Both claims could name the user; the row below expects preferred_username to win
    // over email.
    const QByteArray jwt = "eyJhbGciOiJub25lIn0."
        + QByteArray(R"({"preferred_username":"ana@empresa.pt","email":"x@y"})")
              .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)
        + ".sig";
    QTest::newRow("com renovação") << 200
                                   << QByteArray(R"({"token_type":"Bearer","access_token":"A","refresh_token":"R"})")
                                   << "A"
                                   << "R" << false << "";
    // The token type is compared without regard to case, and a missing refresh token is no failure
    // at this level; the sign-in as a whole does refuse it.
    QTest::newRow("bearer minúsculas, sem renovação")
        << 200 << QByteArray(R"({"token_type":"bearer","access_token":"A"})") << "A"
        << "" << false << "";
    QTest::newRow("id_token") << 200 << R"({"token_type":"Bearer","access_token":"A","id_token":")" + jwt + "\"}"
                              << "A"
                              << "" << false << "ana@empresa.pt";
    // The identity is an extra: when it cannot be read it stays empty, and the access token is
    // still accepted.
    QTest::newRow("id_token ilegível") << 200
                                       << QByteArray(R"({"token_type":"Bearer","access_token":"A","id_token":"x.y"})")
                                       << "A"
                                       << "" << false << "";
    // In this raw literal "\r\n" is a JSON escape, so the reader must first turn it into a line
    // break and then cut there. The detail is the error, a colon and the first line of the
    // description.
    QTest::newRow("invalid_grant em várias linhas")
        << 400 << QByteArray(R"({"error":"invalid_grant","error_description":"AADSTS70008: expired.\r\nTrace ID: 1"})")
        << ""
        << "invalid_grant: AADSTS70008: expired." << true << "";
    QTest::newRow("erro sem descrição") << 401 << QByteArray(R"({"error":"invalid_client"})") << ""
                                        << "invalid_client" << true << "";
    // The error is shown as in a refusal, but a 503 says nothing about the credentials, so the
    // failure is not marked as one.
    QTest::newRow("servidor indisponível") << 503 << QByteArray(R"({"error":"temporarily_unavailable"})") << ""
                                           << "temporarily_unavailable" << false << "";
    // Status 200 is not enough: without an access token the answer counts as unexpected, and the
    // detail gives the HTTP status.
    QTest::newRow("sem access_token") << 200 << QByteArray(R"({"token_type":"Bearer"})") << ""
                                      << "resposta inesperada do servidor de autorização (HTTP 200)" << false << "";
    QTest::newRow("outro tipo de token") << 200 << QByteArray(R"({"token_type":"mac","access_token":"A"})") << ""
                                         << "resposta inesperada do servidor de autorização (HTTP 200)" << false << "";
    // A body that is not JSON is not quoted to the user; only the status is.
    QTest::newRow("página HTML") << 502 << QByteArray("<html>Bad gateway</html>") << ""
                                 << "resposta inesperada do servidor de autorização (HTTP 502)" << false << "";
    // The JSON the token endpoints send, read without Qt's parser.
    QTest::newRow("escapes e valores aninhados")
        << 200
        << QByteArray(R"( {"error_codes":[70008,{"a":[true,false,null,-1.5e3]}],"token_type":"Bearer",)"
                      R"("access_token":"A\u00e9\ud83d\ude00\/\"\\","expires_in":3599.0,"refresh_token":"R\n"} )")
        << QString::fromUtf8("A\xC3\xA9\xF0\x9F\x98\x80/\"\\") << "R\n"
        << false << "";
    // With "A" and then "B" under the same key, the token must be "B".
    QTest::newRow("chave repetida: vale a última")
        << 200 << QByteArray(R"({"token_type":"Bearer","access_token":"A","access_token":"B"})") << "B"
        << "" << false << "";
    // The reader is strict about structure: one comma too many discards the whole answer, even
    // though the token before it was readable.
    QTest::newRow("vírgula a mais") << 200 << QByteArray(R"({"token_type":"Bearer","access_token":"A",})") << ""
                                    << "resposta inesperada do servidor de autorização (HTTP 200)" << false << "";
    // Only white space may follow the object. The row with escapes ends in a space and passes; a
    // second object does not.
    QTest::newRow("texto depois do objeto")
        << 200 << QByteArray(R"({"token_type":"Bearer","access_token":"A"} {})") << ""
        << "resposta inesperada do servidor de autorização (HTTP 200)" << false << "";
    // The bytes C0 AF are an overlong form that UTF-8 forbids. The answer is refused instead of
    // yielding a token with substituted characters.
    QTest::newRow("UTF-8 inválido") << 200 << QByteArray("{\"token_type\":\"Bearer\",\"access_token\":\"\xC0\xAF\"}")
                                    << ""
                                    << "resposta inesperada do servidor de autorização (HTTP 200)" << false << "";
    // Not valid JSON, but Qt's parser took it, and so does this reader.
    QTest::newRow("controlo cru numa string")
        << 200 << QByteArray("{\"token_type\":\"Bearer\",\"access_token\":\"A\tB\"}") << "A\tB"
        << "" << false << "";
    // Never followed, whatever the body says.
    QTest::newRow("redirecionamento com tokens")
        << 307 << QByteArray(R"({"token_type":"Bearer","access_token":"A"})") << ""
        << "o servidor de autorização respondeu com um redirecionamento (HTTP 307), que não é seguido" << false << "";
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
    // get_if gives null for the alternative not held, so a wrong kind of answer can be reported
    // below with what came instead.
    const auto* falha = std::get_if<oauth::Falha>(&resposta);
    const auto* tokens = std::get_if<oauth::Tokens>(&resposta);
    if (acesso.isEmpty()) {
        QVERIFY2(falha, qPrintable(tokens ? tokens->acesso : QString()));
        QCOMPARE(falha->detalhe, renovacao_ou_detalhe);
        QCOMPARE(falha->recusada, recusada);
        return;
    }
    QVERIFY2(tokens, qPrintable(falha ? falha->detalhe : QString()));
    QCOMPARE(tokens->acesso, acesso);
    QCOMPARE(tokens->renovacao, renovacao_ou_detalhe);
    QCOMPARE(tokens->identidade, identidade);
}

void TestOAuth::inicio_de_sessao_data()
{
    QTest::addColumn<QString>("fornecedor");
    QTest::addColumn<QString>("inquilino");
    // What the server does out of the ordinary; an empty object leaves it to answer normally.
    QTest::addColumn<QJsonObject>("cenario");
    QTest::addColumn<QString>("falha"); // empty: signed in
    QTest::addColumn<QString>("identidade");
    QTest::addColumn<QByteArray>("pagina"); // where the browser ends; empty: not back

    QTest::newRow("Microsoft") << "microsoft"
                               << "" << QJsonObject {} << ""
                               << "" << pagina_regresso;
    QTest::newRow("Microsoft, inquilino próprio") << "microsoft"
                                                  << "contoso.onmicrosoft.com" << QJsonObject {} << ""
                                                  << "" << pagina_regresso;
    QTest::newRow("Google") << "google"
                            << "" << QJsonObject {} << ""
                            << "" << pagina_regresso;
    // Google's codes hold "/": it must reach the token endpoint as it left.
    QTest::newRow("código com caracteres reservados") << "google"
                                                      << "" << QJsonObject { { "codigo", "4/0Ab+c=d.e_f-g~" } } << ""
                                                      << "" << pagina_regresso;
    // Back through the browser as "+" and "%252B": decoded once, they are a
    // space and the three characters "%2B".
    QTest::newRow("código com espaço e %2B") << "google"
                                             << "" << QJsonObject { { "codigo", "4/0A b+%2B" } } << ""
                                             << "" << pagina_regresso;
    QTest::newRow("id_token diz quem") << "microsoft"
                                       << ""
                                       << QJsonObject { { "id_token",
                                              QJsonObject { { "preferred_username", "ana@empresa.pt" } } } }
                                       << ""
                                       << "ana@empresa.pt" << pagina_regresso;
    // The token endpoint's answer chunked, or ended by the connection's end.
    QTest::newRow("resposta em blocos") << "google"
                                        << "" << QJsonObject { { "enquadramento", "blocos" } } << ""
                                        << "" << pagina_regresso;
    QTest::newRow("resposta até ao fecho") << "microsoft"
                                           << "" << QJsonObject { { "enquadramento", "fecho" } } << ""
                                           << "" << pagina_regresso;
    // The refusal itself travels back through the browser, so the user still ends on the return
    // page while the application gets the reason.
    QTest::newRow("utilizador recusa") << "microsoft"
                                       << "" << QJsonObject { { "negar", true } }
                                       << "o fornecedor recusou o pedido (access_denied: The user has denied access)"
                                       << "" << pagina_regresso;
    // Another state is no answer to this request: the sign-in waits on for
    // the right one, and says why when none comes.
    QTest::newRow("estado trocado") << "google"
                                    << "" << QJsonObject { { "trocar_estado", true } }
                                    << "a resposta do navegador não corresponde a este pedido; tente de novo"
                                    << "" << pagina_alheia;
    // By the time the exchange is refused the browser has delivered the code, which is why the
    // page is the normal one despite the failure.
    QTest::newRow("troca do código recusada")
        << "microsoft"
        << "" << QJsonObject { { "recusar_troca", true } }
        << "o servidor de autorização recusou o pedido (invalid_grant: AADSTS54005: OAuth2 Authorization code was "
           "already redeemed.)"
        << "" << pagina_regresso;
    // Only the first line of what the server says, in both of its fields.
    QTest::newRow("erro do servidor em várias linhas")
        << "microsoft"
        << ""
        << QJsonObject { { "erro_token",
               QJsonObject { { "error", "invalid_grant\r\nX-Outra: linha" },
                   { "error_description", QString::fromUtf8("Primeira.\nSegunda\u2028terceira") } } } }
        << "o servidor de autorização recusou o pedido (invalid_grant: Primeira.)"
        << "" << pagina_regresso;
    // An access token alone does not make a sign-in: without a refresh token the result is a
    // failure and holds no tokens.
    QTest::newRow("sem token de renovação")
        << "google"
        << "" << QJsonObject { { "sem_renovacao", true } } << "o fornecedor não devolveu um token de renovação"
        << "" << pagina_regresso;
    // The form holds the code and its verifier (and Google's secret): never
    // sent on, whatever the redirect.
    for (const int codigo : { 302, 307, 308 }) {
        // HTTP has a client repeat the method and body on 307 and 308, while 302 is commonly
        // followed with a GET. All three must stop the exchange, with the status in the message;
        // 307 is tried with Google and the others with Microsoft.
        QTest::addRow("troca redirecionada (%d)", codigo)
            << (codigo == 307 ? "google" : "microsoft") << "" << QJsonObject { { "desviar", codigo } }
            << QStringLiteral(
                   "o servidor de autorização respondeu com um redirecionamento (HTTP %1), que não é seguido")
                   .arg(codigo)
            << "" << pagina_regresso;
    }
    // The server shows its own error page and never sends the browser back.
    QTest::newRow("ID de cliente desconhecido")
        << "microsoft"
        << "" << QJsonObject { { "id_cliente", "outro" } } << "o navegador não regressou a tempo; tente de novo"
        << "" << QByteArray();
}

void TestOAuth::inicio_de_sessao()
{
    QFETCH(QString, fornecedor);
    QFETCH(QString, inquilino);
    QFETCH(QJsonObject, cenario);
    QFETCH(QString, falha);
    QFETCH(QString, identidade);
    QFETCH(QByteArray, pagina);
    // Declared before the sign-in and kept to the end of the test, as the checks below read the
    // requests it recorded.
    teste::ServidorOAuth servidor(*ca_, cenario);
    QVERIFY(servidor.valido());

    // Returns once the sign-in has ended either way, so everything after this line looks at a
    // finished session.
    const ResultadoSessao resultado = iniciar_sessao(conta(fornecedor, inquilino));
    QCOMPARE(resultado.falha, falha);
    if (!pagina.isEmpty()) {
        // The page reaches the browser although the sign-in ended at once.
        QCOMPARE(servidor.pagina_do_navegador(), pagina);
    }
    // Checked in every row, but it matters most in the redirected ones: the target named by the
    // redirect must have received nothing.
    QCOMPARE(servidor.pedidos(QStringLiteral("desviado")).size(), 0);

    const auto autorizacoes = servidor.pedidos(QStringLiteral("autorizacao"));
    // Even the sign-ins that fail get as far as the authorization page, and they ask for it once,
    // without a retry.
    QCOMPARE(autorizacoes.size(), 1);
    const QJsonObject p = autorizacoes[0][QStringLiteral("parametros")].toObject();
    // Names the hashed challenge explicitly; PKCE takes a request without this parameter to mean
    // the plain method.
    QCOMPARE(p[QStringLiteral("code_challenge_method")].toString(), QStringLiteral("S256"));
    QCOMPARE(p[QStringLiteral("login_hint")].toString(), QStringLiteral("rh@empresa.pt"));
    QVERIFY(!p.contains(QStringLiteral("client_secret")));
    const QString regresso = p[QStringLiteral("redirect_uri")].toString();
    // Only the start is compared because the port differs from run to run. It must be the numeric
    // loopback address, not a host name that has to be resolved.
    QVERIFY2(regresso.startsWith(QStringLiteral("http://127.0.0.1:")), qPrintable(regresso));
    // Only Microsoft's addresses carry the tenant. An empty one must show up as
    // "/organizations/oauth2/v2.0/authorize".
    if (fornecedor == QStringLiteral("microsoft")) {
        const QString esperado = (inquilino.isEmpty() ? QStringLiteral("organizations") : inquilino);
        QCOMPARE(autorizacoes[0][QStringLiteral("caminho")].toString(),
            QStringLiteral("/%1/oauth2/v2.0/authorize").arg(esperado));
    }
    // Whatever the outcome, nothing listens for the browser any more.
    QVERIFY(!porta_aberta(porta_de_regresso(regresso)));
    if (!falha.isEmpty()) {
        // Tokens that did arrive before the failure, as in the row without a refresh token, must
        // not be handed out.
        QVERIFY(!resultado.tokens);
        return;
    }
    QVERIFY(resultado.tokens);
    QCOMPARE(resultado.tokens->acesso, QStringLiteral("token-de-acesso"));
    QCOMPARE(resultado.tokens->renovacao, servidor.ultima_renovacao());
    // Two empty strings would pass the comparison above, so the token is also required to have
    // content.
    QVERIFY(!resultado.tokens->renovacao.isEmpty());
    QCOMPARE(resultado.tokens->identidade, identidade);
    const auto trocas = servidor.pedidos(QStringLiteral("token"));
    // An authorization code can be redeemed once, so a second exchange would be refused by a real
    // provider.
    QCOMPARE(trocas.size(), 1);
    const QJsonObject formulario = trocas[0][QStringLiteral("formulario")].toObject();
    QCOMPARE(formulario[QStringLiteral("grant_type")].toString(), QStringLiteral("authorization_code"));
    // The verifier is random, so its length is compared, not its value; it is the same 86
    // characters as in pkce().
    QCOMPARE(formulario[QStringLiteral("code_verifier")].toString().size(), 86);
    // The field must be absent altogether; an empty one would fail here too.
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
    // The space makes this tenant invalid, and the message shows it as typed.
    QTest::newRow("inquilino inválido") << "x"
                                        << "um inquilino" << true << "o inquilino «um inquilino» não é válido";
    // The one row that gets as far as opening an address, so it is also the one that has a
    // listener to clean up.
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
    // The spy must be connected before iniciar(), which reports these failures before it returns.
    QSignalSpy falhou(&sessao, &oauth::InicioSessao::falhou);
    sessao.iniciar();
    // No event loop runs in between: the failure has to be there at once, and exactly once.
    QCOMPARE(falhou.size(), 1);
    QCOMPARE(falhou[0][0].toString(), falha);
    // The first two rows must fail without touching the browser. The third tries it once and does
    // not insist.
    QCOMPARE(abertos.size(), navegador_abre ? 0 : 1);
    if (!abertos.isEmpty()) {
        // The address is itself a value inside a query, with its colons and slashes possibly
        // escaped, so it is decoded fully before the port is read from it.
        const QString regresso
            = QUrlQuery(abertos[0]).queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded);
        // The address already named a port for the way back, so listening must have ended together
        // with the failed attempt.
        QVERIFY(!porta_aberta(porta_de_regresso(regresso)));
    }
}

void TestOAuth::login_com_caracteres_reservados()
{
    teste::ServidorOAuth servidor(*ca_);
    QVERIFY(servidor.valido());
    // Left unescaped, "+" would arrive as a space and "&" would end the login and start a
    // parameter called "c". The accented letter checks the UTF-8 as well.
    const QString login = QStringLiteral("rh+salários&c=1@empresa.pt");
    QCOMPARE(iniciar_sessao(conta(QStringLiteral("google")), login).falha, QString());
    const auto autorizacoes = servidor.pedidos(QStringLiteral("autorizacao"));
    QCOMPARE(autorizacoes.size(), 1);
    QCOMPARE(autorizacoes[0][QStringLiteral("parametros")][QStringLiteral("login_hint")].toString(), login);
}

void TestOAuth::resposta_http_data()
{
    using Estado = oauth::RespostaHttp::Estado;
    QTest::addColumn<QByteArray>("recebido");
    QTest::addColumn<bool>("fechada");
    // Stored as int, so the enumeration needs no meta-type declaration of its own.
    QTest::addColumn<int>("estado"); // Estado
    QTest::addColumn<int>("codigo");
    QTest::addColumn<QByteArray>("corpo");
    // Ends after a header line, without the blank line, so that each row can add its own framing
    // header before closing the block.
    const QByteArray cabeca = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n";
    // The four bytes are the braces and the line break after them: the length decides where the
    // body ends, not its content.
    QTest::newRow("com tamanho") << cabeca + "Content-Length: 4\r\n\r\n{}\r\n"
                                 << false << int(Estado::Completa) << 200 << QByteArray("{}\r\n");
    // Four of nine bytes have arrived and the connection is still open, so the rest may yet come.
    QTest::newRow("com tamanho, a meio") << cabeca + "Content-Length: 9\r\n\r\n{\"a\"" << false
                                         << int(Estado::Incompleta) << 0 << QByteArray();
    // The same bytes, but now nothing more can come: a truncated body is invalid, not a short
    // success.
    QTest::newRow("com tamanho, fechada a meio")
        << cabeca + "Content-Length: 9\r\n\r\n{\"a\"" << true << int(Estado::Invalida) << 0 << QByteArray();
    QTest::newRow("cabeçalhos a meio") << QByteArray("HTTP/1.1 200 OK\r\nContent-") << false << int(Estado::Incompleta)
                                       << 0 << QByteArray();
    // Sizes are hexadecimal: "3" covers the first three bytes, with its extension ";x=1" ignored,
    // and "A" the next ten, four spaces included. The trailer line after the zero block is not
    // part of the body.
    QTest::newRow("em blocos") << cabeca
            + "Transfer-Encoding: gzip, chunked\r\n\r\n3;x=1\r\n{\"a\r\nA\r\n\":\"b\"}    \r\n0\r\nX-Fim: 1\r\n\r\n"
                               << false << int(Estado::Completa) << 200 << QByteArray("{\"a\":\"b\"}    ");
    // The zero block has come, but not the blank line that closes the trailers, so the answer is
    // not over yet.
    QTest::newRow("em blocos, sem o fim") << cabeca + "Transfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n"
                                          << false << int(Estado::Incompleta) << 0 << QByteArray();
    // A size with a sign is not a hexadecimal number and must not be read as a negative count.
    QTest::newRow("bloco de tamanho ilegível") << cabeca + "Transfer-Encoding: chunked\r\n\r\n-2\r\n{}\r\n0\r\n\r\n"
                                               << false << int(Estado::Invalida) << 0 << QByteArray();
    // With neither a length nor blocks, only the end of the connection marks the end of the body.
    // The same bytes are incomplete while it is open and complete in the next row.
    QTest::newRow("até ao fecho, aberta") << cabeca + "\r\n{}" << false << int(Estado::Incompleta) << 0 << QByteArray();
    QTest::newRow("até ao fecho") << cabeca + "\r\n{}" << true << int(Estado::Completa) << 200 << QByteArray("{}");
    // An interim answer is skipped whole, and the status and body come from the one that follows
    // it.
    QTest::newRow("100 Continue antes") << QByteArray("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 400 Bad Request\r\n"
                                                      "Content-Length: 2\r\n\r\n{}")
                                        << false << int(Estado::Completa) << 400 << QByteArray("{}");
    // Two lengths that disagree leave the end of the body in doubt, so neither is chosen, although
    // the first would fit the bytes.
    QTest::newRow("tamanhos diferentes") << cabeca + "Content-Length: 2\r\nContent-Length: 3\r\n\r\n{}" << false
                                         << int(Estado::Invalida) << 0 << QByteArray();
    // A status has three digits; "20" makes the line unreadable even with the rest well formed.
    QTest::newRow("linha de estado ilegível")
        << QByteArray("HTTP/1.1 20 OK\r\n\r\n") << false << int(Estado::Invalida) << 0 << QByteArray();
    QTest::newRow("sem cabeçalhos e fechada")
        << QByteArray("HTTP/1.1 200") << true << int(Estado::Invalida) << 0 << QByteArray();
}

// How an answer from a token endpoint is framed, byte by byte.
void TestOAuth::resposta_http()
{
    QFETCH(QByteArray, recebido);
    QFETCH(bool, fechada);
    QFETCH(int, estado);
    QFETCH(int, codigo);
    QFETCH(QByteArray, corpo);
    const oauth::RespostaHttp lida = oauth::ler_resposta_http(recebido, fechada);
    QCOMPARE(int(lida.estado), estado);
    // Compared in every state: an unfinished or invalid answer must give an empty body, not the
    // part that had arrived.
    QCOMPARE(lida.corpo, corpo);
    // The status counts only once the answer is complete; the zeros in the other rows just fill
    // the column.
    if (lida.estado == oauth::RespostaHttp::Estado::Completa) {
        QCOMPARE(lida.codigo, codigo);
    }
}

TALONIX_TEST_MAIN_CORE(TestOAuth)
#include "tst_oauth.moc"
