/*
 * Runs the programs the SMTP tests lean on and reads back what they leave. Certificates come from
 * openssl runs that build on each other: the authority first, then the server certificates it
 * signs. A server process announces itself with one JSON line on its output, while its errors
 * collect in a file. The lines a server recorded are parsed from a file of JSON lines, and the
 * shared SMTP parameters are put back here after a test changes them.
 */
#include "apoio_smtp.h"

#include "mail/smtp.h"
#include "support/apoio.h"

#include <QFile>
#include <QJsonDocument>
#include <QSslCertificate>
#include <QSslConfiguration>

namespace talonix::teste {

AutoridadeTeste::AutoridadeTeste(const QString& pasta)
    : pasta_(pasta)
{
    const QString ec = QStringLiteral("ec_paramgen_curve:prime256v1");
    // The && chain stops at the first failure and keeps the order that signing needs: emitir()
    // reads the ca.pem and ca.key written by the first command.
    valida_ = openssl({ "req", "-x509", "-newkey", "ec", "-pkeyopt", ec, "-nodes", "-keyout", pasta_ + "/ca.key",
                  "-out", ca(), "-days", "2", "-subj", "/CN=CA de teste", "-addext",
                  "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign" })
        && emitir(QStringLiteral("servidor"), QStringLiteral("DNS:localhost,IP:127.0.0.1"))
        && emitir(QStringLiteral("alheio"), QStringLiteral("DNS:outro.example"));
}

bool AutoridadeTeste::emitir(const QString& nome, const QString& nomes_alternativos)
{
    const QString base = pasta_ + u'/' + nome;
    // The alternative names go in a file for the signing step, since `x509 -req` does not take
    // them from the request by default.
    escrever_ficheiro(base + ".ext",
        QStringLiteral("subjectAltName=%1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n")
            .arg(nomes_alternativos)
            .toUtf8());
    return openssl({ "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
               base + ".key", "-out", base + ".csr", "-subj", "/CN=" + nome })
        && openssl({ "x509", "-req", "-in", base + ".csr", "-CA", ca(), "-CAkey", pasta_ + "/ca.key", "-CAcreateserial",
            "-out", base + ".pem", "-days", "2", "-extfile", base + ".ext" });
}

bool AutoridadeTeste::openssl(const QStringList& argumentos)
{
    QProcess processo;
    iniciar_linux(processo, QStringLiteral("openssl"), argumentos);
    if (!processo.waitForFinished(60000) || processo.exitStatus() != QProcess::NormalExit || processo.exitCode() != 0) {
        qWarning("openssl: %s", processo.readAllStandardError().constData());
        return false;
    }
    return true;
}

void AutoridadeTeste::confiar() const
{
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    // Added to the default list, so the authorities already there stay; connections set up earlier
    // keep their old configuration.
    tls.addCaCertificates(QSslCertificate::fromPath(ca()));
    QSslConfiguration::setDefaultConfiguration(tls);
}

ProcessoServidor::ProcessoServidor(const QString& script, const QStringList& argumentos)
    : processo_(std::make_unique<QProcess>())
{
    // Opening the file gives it the name that the process then writes to.
    if (erros_.open()) {
        processo_->setStandardErrorFile(erros_.fileName());
    }
    iniciar_linux(*processo_, QStringLiteral("/usr/bin/python3"), QStringList { teste::script(script) } + argumentos);
    if (!processo_->waitForStarted(10000)) {
        return;
    }
    // The 20 s limit applies to each wait, not to the whole start. On a time-out or an early exit
    // the line does not parse and `anuncio_` stays empty.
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
    // Reading restarts at the beginning, so a second call returns the earlier text too.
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
            QByteArray::fromBase64(o["dados"].toString().toLatin1()), o["hello_tls"].toBool() });
    }
    return registos;
}

void repor_parametros_smtp()
{
    // The reset comes first because it also restores the product's time-out, which the next line
    // shortens again.
    smtp::parametros() = smtp::Parametros {};
    smtp::parametros().tempo_limite_ms = tempo_limite_testes_ms;
}

} // namespace talonix::teste
