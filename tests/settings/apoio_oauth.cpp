#include "apoio_oauth.h"

#include "support/apoio.h"

#include <QDir>
#include <QJsonDocument>
#include <QUuid>

namespace talonix::teste {

ServidorOAuth::ServidorOAuth(const AutoridadeTeste& ca, const QJsonObject& cenario)
    : ca_(ca.ca())
{
    const QString nome = QStringLiteral("oauth-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    registo_ = QDir::current().filePath(nome + QStringLiteral(".jsonl"));
    QJsonObject completo { { "cert", caminho_partilhado(ca.certificado()) },
        { "chave", caminho_partilhado(ca.chave()) }, { "registo", caminho_partilhado(registo_) },
        { "id_cliente", id_cliente_teste }, { "token_acesso", "token-de-acesso" }, { "vida", 120 } };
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
    repor_parametros_oauth();
    for (auto& navegador : navegadores_) {
        navegador->kill();
        navegador->waitForFinished(5000);
    }
}

QList<QJsonObject> ServidorOAuth::registo() const
{
    QList<QJsonObject> linhas;
    for (const QByteArray& linha : ler_ficheiro(registo_).split('\n')) {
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
            renovacao = linha[QStringLiteral("resposta")][QStringLiteral("refresh_token")].toString();
        }
    }
    return renovacao;
}

void repor_parametros_oauth()
{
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
