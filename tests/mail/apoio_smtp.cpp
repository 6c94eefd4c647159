#include "apoio_smtp.h"

#include "mail/smtp.h"
#include "support/apoio.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QSslCertificate>
#include <QSslConfiguration>

namespace talonix::teste {

AutoridadeTeste::AutoridadeTeste(const QString& pasta)
    : pasta_(pasta)
{
    const QString ec = QStringLiteral("ec_paramgen_curve:prime256v1");
    valida_ = openssl({ "req", "-x509", "-newkey", "ec", "-pkeyopt", ec, "-nodes", "-keyout", pasta_ + "/ca.key",
                  "-out", ca(), "-days", "2", "-subj", "/CN=CA de teste", "-addext",
                  "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign" })
        && emitir(QStringLiteral("servidor"), QStringLiteral("DNS:localhost,IP:127.0.0.1"))
        && emitir(QStringLiteral("alheio"), QStringLiteral("DNS:outro.example"));
}

bool AutoridadeTeste::emitir(const QString& nome, const QString& nomes_alternativos)
{
    const QString base = pasta_ + u'/' + nome;
    escrever_ficheiro(base + ".ext",
        QStringLiteral("subjectAltName=%1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n")
            .arg(nomes_alternativos)
            .toUtf8());
    return openssl({ "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
               base + ".key", "-out", base + ".csr", "-subj", "/CN=" + nome })
        && openssl({ "x509", "-req", "-in", base + ".csr", "-CA", ca(), "-CAkey", pasta_ + "/ca.key", "-CAcreateserial",
            "-out", base + ".pem", "-days", "2", "-extfile", base + ".ext" });
}

std::pair<QString, QString> AutoridadeTeste::com_defeito(const QString& defeito) const
{
    const QString base = pasta_ + u'/' + defeito;
    const ResultadoProcesso r = python({ script(QStringLiteral("mail/emitir_certificado.py")), defeito, ca(),
        pasta_ + QStringLiteral("/ca.key"), base + ".pem", base + ".key" });
    if (r.codigo != 0) {
        qWarning("emitir_certificado.py: %s", r.erros.constData());
        return {};
    }
    return { base + ".pem", base + ".key" };
}

bool AutoridadeTeste::openssl(const QStringList& argumentos)
{
    QProcess processo;
    processo.start(QStringLiteral("openssl"), argumentos);
    if (!processo.waitForFinished(60000) || processo.exitStatus() != QProcess::NormalExit || processo.exitCode() != 0) {
        qWarning("openssl: %s", processo.readAllStandardError().constData());
        return false;
    }
    return true;
}

void AutoridadeTeste::confiar() const
{
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.addCaCertificates(QSslCertificate::fromPath(ca()));
    QSslConfiguration::setDefaultConfiguration(tls);
}

ProcessoServidor::ProcessoServidor(const QString& script, const QStringList& argumentos)
    : processo_(std::make_unique<QProcess>())
{
    if (erros_.open()) {
        processo_->setStandardErrorFile(erros_.fileName());
    }
    processo_->start(QStringLiteral("/usr/bin/python3"), QStringList { teste::script(script) } + argumentos);
    if (!processo_->waitForStarted(10000)) {
        return;
    }
    while (!processo_->canReadLine() && processo_->waitForReadyRead(20000)) { }
    anuncio_ = QJsonDocument::fromJson(processo_->readLine()).object();
}

ProcessoServidor::~ProcessoServidor()
{
    processo_->kill();
    processo_->waitForFinished(5000);
}

QByteArray ProcessoServidor::erros()
{
    erros_.seek(0);
    return erros_.readAll();
}

QList<Registo> ler_registo(const QString& caminho)
{
    QList<Registo> registos;
    for (const QByteArray& linha : ler_ficheiro(caminho).split('\n')) {
        if (linha.isEmpty()) {
            continue;
        }
        const QJsonObject o = QJsonDocument::fromJson(linha).object();
        registos.append({ o["porta"].toInt(), o["ligacao"].toInt(), o["tls"].toBool(), o["linha"].toString(),
            QByteArray::fromBase64(o["dados"].toString().toLatin1()), o["hello_tls"].toBool(),
            o["inundacao"].toInteger(-1) });
    }
    return registos;
}

Roteiro iniciar_roteiro(const AutoridadeTeste& ca, const QJsonArray& portas)
{
    static int cenarios = 0;
    Roteiro roteiro;
    const QString nome = QStringLiteral("roteiro%1").arg(++cenarios);
    roteiro.registo = QDir::current().filePath(nome + ".jsonl");
    const QJsonObject cenario { { "cert", ca.certificado() }, { "chave", ca.chave() }, { "registo", roteiro.registo },
        { "vida", 120 }, { "portas", portas } };
    escrever_ficheiro(nome + ".json", QJsonDocument(cenario).toJson());
    roteiro.processo = std::make_unique<ProcessoServidor>(
        QStringLiteral("mail/servidor_roteiro.py"), QStringList { QDir::current().filePath(nome + ".json") });
    for (const QJsonValue porta : roteiro.processo->anuncio()["portas"].toArray()) {
        roteiro.portas << porta.toInt();
    }
    if (roteiro.portas.size() != portas.size()) {
        qWarning("%s", roteiro.processo->erros().constData());
    }
    return roteiro;
}

Roteiro iniciar_roteiro(const AutoridadeTeste& ca, bool tls, const QJsonObject& respostas, const QJsonObject& extra)
{
    QJsonObject porta { { "tls", tls }, { "respostas", respostas } };
    for (auto i = extra.begin(); i != extra.end(); ++i) {
        porta.insert(i.key(), i.value());
    }
    Roteiro roteiro = iniciar_roteiro(ca, QJsonArray { porta });
    (tls ? smtp::parametros().porta_smtps : smtp::parametros().porta_submissao) = roteiro.portas.value(0);
    return roteiro;
}

qint64 maximo_tcp(const QString& nome)
{
    const QList<QByteArray> figuras = ler_ficheiro("/proc/sys/net/ipv4/" + nome).split('\t');
    return figuras.value(2).trimmed().toLongLong();
}

ServidorRoteiro::ServidorRoteiro(const AutoridadeTeste& ca, const QJsonArray& portas)
{
    static int cenarios = 0;
    const QString nome = QDir::current().filePath(QStringLiteral("servidor_roteiro%1").arg(++cenarios));
    registo_ = nome + ".jsonl";
    const QJsonObject cenario { { "cert", ca.certificado() }, { "chave", ca.chave() }, { "registo", registo_ },
        { "vida", 300 }, { "portas", portas } };
    escrever_ficheiro(nome + ".json", QJsonDocument(cenario).toJson());
    processo_ = std::make_unique<ProcessoServidor>(
        QStringLiteral("mail/servidor_roteiro.py"), QStringList { nome + ".json" });
    for (const QJsonValue porta : processo_->anuncio()["portas"].toArray()) {
        portas_ << porta.toInt();
    }
    pronto_ = !portas.isEmpty() && portas_.size() == portas.size();
}

void repor_parametros_smtp()
{
    smtp::parametros() = smtp::Parametros {};
    smtp::parametros().tempo_limite_ms = tempo_limite_testes_ms;
}

} // namespace talonix::teste
