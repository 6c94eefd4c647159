// The loopback end of the sign-in, where the browser comes back: it listens on
// 127.0.0.1 only, answers every request with a short page, and nothing another
// program on the computer sends or holds open ends or stalls the sign-in.
#include "settings/apoio_oauth.h"
#include "settings/oauth.h"
#include "settings/oauth_sessao.h"
#include "support/apoio.h"

#include <QDir>
#include <QJsonDocument>
#include <QNetworkInterface>
#include <QUrlQuery>
#include <QtTest>

#ifndef Q_OS_WIN
#include <sys/resource.h>
#endif

using namespace talonix;
using namespace talonix::teste;

class TestRetorno : public teste::TesteOAuth {
    Q_OBJECT

private Q_SLOTS:
    void cancelar_fecha_a_porta();
    void escuta_so_em_127_0_0_1();
    void pedidos_que_nao_sao_o_regresso_data();
    void pedidos_que_nao_sao_o_regresso();
    void regresso_alheio_ignorado_data();
    void regresso_alheio_ignorado();
    void ligacoes_paradas_nao_impedem_o_regresso_data();
    void ligacoes_paradas_nao_impedem_o_regresso();
};

void TestRetorno::cancelar_fecha_a_porta()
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

void TestRetorno::escuta_so_em_127_0_0_1()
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

void TestRetorno::pedidos_que_nao_sao_o_regresso_data()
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
void TestRetorno::pedidos_que_nao_sao_o_regresso()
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
    QVERIFY2(recusa.endsWith("\r\n\r\nPedido recusado."), recusa.right(200).constData());
    QCOMPARE(falhou.size(), 0);
    QCOMPARE(concluida.size(), 0);

    // The provider's refusal, with the request's state; line breaks in it
    // never reach the window.
    const QByteArray regresso = pedir_ao_regresso(porta,
        "GET /?error=access_denied%0D%0AX&error_description=The+user+has%20denied+access%0D%0ATrace+ID%3A+1&state="
            + QUrl::toPercentEncoding(estado_pedido(abertos[0]))
            + " HTTP/1.1\r\n"
              "Host: 127.0.0.1\r\n\r\n");
    QVERIFY2(regresso.startsWith("HTTP/1.1 200 OK\r\n"), regresso.constData());
    QVERIFY2(regresso.endsWith("\r\n\r\n" + pagina_regresso), regresso.constData());
    QCOMPARE(falhou.size(), 1);
    QCOMPARE(falhou[0][0].toString(),
        QStringLiteral("o fornecedor recusou o pedido (access_denied: The user has denied access)"));
    QVERIFY(!porta_aberta(porta));
}

void TestRetorno::regresso_alheio_ignorado_data()
{
    QTest::addColumn<QByteArray>("consulta");
    QTest::newRow("erro sem estado") << QByteArray("error=access_denied&error_description=falso");
    QTest::newRow("erro com outro estado") << QByteArray("error=access_denied&state=outro");
    QTest::newRow("código com outro estado") << QByteArray("code=falso&state=outro");
    QTest::newRow("estado vazio") << QByteArray("code=falso&state=");
}

// Another program on the computer can reach the loopback port: a return
// without the request's state is answered and passed over, and the browser's
// own return still signs in.
void TestRetorno::regresso_alheio_ignorado()
{
    QFETCH(QByteArray, consulta);
    teste::ServidorOAuth servidor(*ca_);
    QVERIFY(servidor.valido());
    const auto navegador = oauth::parametros().navegador;
    QByteArray resposta;
    oauth::parametros().navegador = [&](const QUrl& autorizacao) {
        resposta = pedir_ao_regresso(
            porta_de_regresso(autorizacao), "GET /?" + consulta + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        return navegador(autorizacao);
    };
    const ResultadoSessao resultado = iniciar_sessao(conta(QStringLiteral("microsoft")));
    QVERIFY2(resposta.startsWith("HTTP/1.1 400 Bad Request\r\n"), resposta.constData());
    QVERIFY2(resposta.endsWith("\r\n\r\n" + pagina_alheia), resposta.constData());
    QCOMPARE(resultado.falha, QString());
    QVERIFY(resultado.tokens);
    QCOMPARE(resultado.tokens->renovacao, servidor.ultima_renovacao());
    // Only the browser's own code was exchanged.
    const auto trocas = servidor.pedidos(QStringLiteral("token"));
    QCOMPARE(trocas.size(), 1);
    QVERIFY(trocas[0][QStringLiteral("formulario")][QStringLiteral("code")].toString() != QStringLiteral("falso"));
}

void TestRetorno::ligacoes_paradas_nao_impedem_o_regresso_data()
{
    // How many more files this process may open while the other program
    // connects (0: no limit but the system's), and whether that limit stays
    // for the browser's return.
    QTest::addColumn<int>("folga");
    QTest::addColumn<bool>("durante_o_regresso");
    QTest::newRow("sem limite") << 0 << false;
#ifndef Q_OS_WIN
    // Far more connections than descriptors: the cap keeps enough free for the
    // browser's return and the token request.
    QTest::newRow("limite de ficheiros abertos") << 40 << true;
    // Every descriptor taken while the other program connects: the server
    // lets its oldest idle connection go for each new one, and takes the
    // return once the descriptors are back.
    QTest::newRow("sem descritores livres") << 4 << false;
#endif
}

// Connections that another program opens and never uses neither hold the
// browser's return back nor, at the limit of open files, stop the server
// taking it.
void TestRetorno::ligacoes_paradas_nao_impedem_o_regresso()
{
    QFETCH(int, folga);
    QFETCH(bool, durante_o_regresso);
    constexpr int paradas = 300;
    teste::ServidorOAuth servidor(*ca_);
    QVERIFY(servidor.valido());
    QProcess outro;
#ifndef Q_OS_WIN
    rlimit antes {};
    QVERIFY(getrlimit(RLIMIT_NOFILE, &antes) == 0);
    const auto abertos = static_cast<rlim_t>(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files).size());
    const struct Repor {
        rlimit valor;
        ~Repor() { setrlimit(RLIMIT_NOFILE, &valor); }
    } repor { antes };
#endif
    const auto navegador = oauth::parametros().navegador;
    QJsonObject ligadas;
    oauth::parametros().navegador = [&](const QUrl& autorizacao) {
        teste::iniciar_python(outro,
            { teste::script(QStringLiteral("settings/ligacoes_paradas.py")),
                QString::number(porta_de_regresso(autorizacao)), QString::number(paradas) });
#ifndef Q_OS_WIN
        if (outro.waitForStarted(10000) && folga > 0) {
            rlimit limite = antes;
            limite.rlim_cur = std::min<rlim_t>(antes.rlim_cur, abertos + static_cast<rlim_t>(folga));
            setrlimit(RLIMIT_NOFILE, &limite);
        }
#endif
        // The event loop runs meanwhile, as it does in the program.
        if (QTest::qWaitFor([&] { return outro.canReadLine(); }, 30000)) {
            ligadas = QJsonDocument::fromJson(outro.readLine()).object();
        }
#ifndef Q_OS_WIN
        if (!durante_o_regresso) {
            setrlimit(RLIMIT_NOFILE, &antes);
        }
#endif
        return navegador(autorizacao);
    };
    oauth::parametros().espera_navegador_ms = 60000;
    const ResultadoSessao resultado = iniciar_sessao(conta(QStringLiteral("google")));
    outro.closeWriteChannel();
    outro.waitForFinished(5000);
    QCOMPARE(ligadas[QStringLiteral("ligadas")].toInt(), paradas);
    QCOMPARE(resultado.falha, QString());
    QVERIFY(resultado.tokens);
}

TALONIX_TEST_MAIN_CORE(TestRetorno)
#include "tst_oauth_retorno.moc"
