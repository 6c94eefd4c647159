/*
 * Runs a scripted OAuth server in a separate process and points the program's sign-in parameters
 * at it, so tests go through a whole sign-in without a real provider. The server gets its scenario
 * from a JSON file and keeps a log with one JSON object per line, which the query methods read to
 * tell what was asked and answered. The parameters are shared by the whole process, so they are
 * put back when the server object goes and after each test. The free functions drive a session or
 * talk to the return port directly.
 */
#include "apoio_oauth.h"

#include "settings/oauth_sessao.h"
#include "support/apoio.h"

#include <QDir>
#include <QJsonDocument>
#include <QTcpSocket>
#include <QUrlQuery>
#include <QUuid>

namespace talonix::teste {

ServidorOAuth::ServidorOAuth(const AutoridadeTeste& ca, const QJsonObject& cenario)
    : ca_(ca.ca())
{
    // A fresh UUID keeps the scenario and log of two servers in one directory apart.
    const QString nome = QStringLiteral("oauth-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    registo_ = QDir::current().filePath(nome + QStringLiteral(".jsonl"));
    QJsonObject completo { { "cert", caminho_partilhado(ca.certificado()) },
        { "chave", caminho_partilhado(ca.chave()) }, { "registo", caminho_partilhado(registo_) },
        { "id_cliente", id_cliente_teste }, { "token_acesso", "token-de-acesso" }, { "vida", 120 } };
    // Inserting replaces a key that is already there, so a scenario with "vida" 1 overrides the
    // 120 above, while new keys are simply added.
    for (auto i = cenario.begin(); i != cenario.end(); ++i) {
        completo.insert(i.key(), i.value());
    }
    escrever_ficheiro(nome + QStringLiteral(".json"), QJsonDocument(completo).toJson());
    processo_ = std::make_unique<ProcessoServidor>(
        script(QStringLiteral("settings/servidor_oauth.py")), QStringList { QDir::current().filePath(nome + ".json") });
    porta_ = processo_->anuncio()[QStringLiteral("porta")].toInt();
    if (porta_ == 0) {
        qWarning("%s", processo_->erros().constData());
    }

    const QString base = QStringLiteral("https://127.0.0.1:%1").arg(porta_);
    auto& p = oauth::parametros();
    p.base_microsoft = base;
    p.autorizacao_google = QUrl(base + QStringLiteral("/o/oauth2/v2/auth"));
    p.token_google = QUrl(base + QStringLiteral("/token"));
    // The process is kept in the object because destroying a QProcess kills it. The call returns
    // without waiting for the browser to finish.
    p.navegador = [this](const QUrl& endereco) {
        auto navegador = std::make_unique<QProcess>();
        iniciar_python(*navegador,
            { script(QStringLiteral("settings/navegador.py")), endereco.toString(QUrl::FullyEncoded), ca_ });
        navegadores_.push_back(std::move(navegador));
        return true;
    };
}

ServidorOAuth::~ServidorOAuth()
{
    // Must come first: the browser callback holds this object's address and must not outlive it.
    repor_parametros_oauth();
    for (auto& navegador : navegadores_) {
        navegador->kill();
        navegador->waitForFinished(5000);
    }
}

QByteArray ServidorOAuth::pagina_do_navegador()
{
    if (navegadores_.empty()) {
        return {};
    }
    QProcess& navegador = *navegadores_.back();
    // Waits with the event loop running, so a session in this thread can still answer the browser.
    if (!QTest::qWaitFor([&] { return navegador.state() == QProcess::NotRunning; }, 10000)) {
        return QByteArrayLiteral("(o navegador não terminou)");
    }
    return navegador.readAllStandardOutput();
}

QList<QJsonObject> ServidorOAuth::registo() const
{
    QList<QJsonObject> linhas;
    for (const QByteArray& linha : ler_ficheiro(registo_).split('\n')) {
        // The newline that ends the last entry leaves an empty piece after the split.
        if (!linha.isEmpty()) {
            linhas << QJsonDocument::fromJson(linha).object();
        }
    }
    return linhas;
}

QList<QJsonObject> ServidorOAuth::pedidos(const QString& tipo) const
{
    QList<QJsonObject> escolhidos;
    for (const QJsonObject& linha : registo()) {
        if (linha[QStringLiteral("pedido")].toString() == tipo) {
            escolhidos << linha;
        }
    }
    return escolhidos;
}

QString ServidorOAuth::ultima_renovacao() const
{
    QString renovacao;
    for (const QJsonObject& linha : registo()) {
        if (linha.contains(QStringLiteral("resposta"))) {
            // The last answer wins even without a refresh token, in which case the result is
            // empty.
            renovacao = linha[QStringLiteral("resposta")][QStringLiteral("refresh_token")].toString();
        }
    }
    return renovacao;
}

oauth::Conta conta(const QString& fornecedor, const QString& inquilino)
{
    const auto qual = fornecedor == QStringLiteral("google") ? oauth::Fornecedor::Google : oauth::Fornecedor::Microsoft;
    return { qual, id_cliente_teste, inquilino };
}

ResultadoSessao iniciar_sessao(const oauth::Conta& c, const QString& login)
{
    oauth::InicioSessao sessao(c, login, {});
    ResultadoSessao resultado;
    bool fim = false;
    QObject::connect(&sessao, &oauth::InicioSessao::concluida, [&](const oauth::Tokens& t) {
        resultado.tokens = t;
        fim = true;
    });
    QObject::connect(&sessao, &oauth::InicioSessao::falhou, [&](const QString& motivo) {
        resultado.falha = motivo;
        fim = true;
    });
    // Started only after both signals are connected, so an outcome reported during this very call
    // is not missed.
    sessao.iniciar();
    if (!QTest::qWaitFor([&] { return fim; }, 30000)) {
        resultado.falha = QStringLiteral("(o início de sessão nunca terminou)");
    }
    return resultado;
}

bool porta_aberta(int porta, const QString& anfitriao)
{
    QTcpSocket socket;
    socket.connectToHost(anfitriao, static_cast<quint16>(porta));
    return socket.waitForConnected(2000);
}

// Gives -1 when the address names no port.
int porta_de_regresso(const QString& redirect_uri) { return QUrl(redirect_uri).port(); }

int porta_de_regresso(const QUrl& autorizacao)
{
    return porta_de_regresso(QUrlQuery(autorizacao).queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded));
}

QString estado_pedido(const QUrl& autorizacao)
{
    return QUrlQuery(autorizacao).queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded);
}

QByteArray pedir_ao_regresso(int porta, const QByteArray& pedido)
{
    QTcpSocket socket;
    QByteArray resposta;
    QObject::connect(&socket, &QTcpSocket::readyRead, [&] { resposta += socket.readAll(); });
    socket.connectToHost(QHostAddress(QHostAddress::LocalHost), static_cast<quint16>(porta));
    socket.write(pedido);
    // The reply counts as complete when the connection closes; a refused connection also ends
    // here, with an empty result.
    if (!QTest::qWaitFor([&] { return socket.state() == QAbstractSocket::UnconnectedState; }, 5000)) {
        return QByteArrayLiteral("(a ligação ficou aberta)");
    }
    return resposta + socket.readAll();
}

void navegador_que_regista(QList<QUrl>& abertos, bool abre)
{
    // The list is held by reference, so it must live until the parameters are reset.
    oauth::parametros().navegador = [&abertos, abre](const QUrl& url) {
        abertos << url;
        return abre;
    };
}

void repor_parametros_oauth()
{
    // Replacing the whole object drops addresses and callbacks set by a test; the test time-outs
    // must follow, or this would erase them.
    oauth::parametros() = oauth::Parametros {};
    oauth::parametros().tempo_limite_ms = tempo_limite_testes_ms;
    oauth::parametros().espera_navegador_ms = espera_navegador_testes_ms;
}

void TesteOAuth::initTestCase()
{
    TesteSmtp::initTestCase();
    repor_parametros_oauth();
}

void TesteOAuth::cleanup()
{
    TesteSmtp::cleanup();
    repor_parametros_oauth();
}

} // namespace talonix::teste
