// Delivery speed beside `curl`: the same 100 one-page payslips composed and
// sent over STARTTLS to aiosmtpd on loopback, one TLS connection per message
// on both sides. Build in Release for figures. Needs openssl, curl and
// python3-aiosmtpd.

#include "mail/envio.h"
#include "mail/mensagem.h"
#include "mail/smtp.h"
#include "settings/chaves.h"
#include "settings/senha.h"
#include "support/pdf.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>

using namespace talonix;

namespace {

constexpr int recibos = 100;
const QString utilizador = QStringLiteral("rh@empresa.pt");
const QString senha = QStringLiteral("segredo");

bool correr(const QString& programa, const QStringList& argumentos)
{
    QProcess processo;
    processo.start(programa, argumentos);
    if (!processo.waitForFinished(60000) || processo.exitStatus() != QProcess::NormalExit || processo.exitCode() != 0) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(programa), processo.readAllStandardError().constData());
        return false;
    }
    return true;
}

bool escrever(const QString& caminho, const QByteArray& bytes)
{
    QFile f(caminho);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// A certificate authority for this run and a server certificate for 127.0.0.1.
bool criar_certificados(const QDir& d)
{
    const QString ec = QStringLiteral("ec_paramgen_curve:prime256v1");
    return correr("openssl",
               { "req", "-x509", "-newkey", "ec", "-pkeyopt", ec, "-nodes", "-keyout", d.filePath("ca.key"), "-out",
                   d.filePath("ca.pem"), "-days", "1", "-subj", "/CN=CA de medida", "-addext",
                   "basicConstraints=critical,CA:TRUE" })
        && correr("openssl",
            { "req", "-newkey", "ec", "-pkeyopt", ec, "-nodes", "-keyout", d.filePath("srv.key"), "-out",
                d.filePath("srv.csr"), "-subj", "/CN=127.0.0.1" })
        && escrever(d.filePath("srv.ext"), "subjectAltName=IP:127.0.0.1\nextendedKeyUsage=serverAuth\n")
        && correr("openssl",
            { "x509", "-req", "-in", d.filePath("srv.csr"), "-CA", d.filePath("ca.pem"), "-CAkey", d.filePath("ca.key"),
                "-CAcreateserial", "-out", d.filePath("srv.pem"), "-days", "1", "-extfile", d.filePath("srv.ext") });
}

// aiosmtpd with STARTTLS on a free port; stops when this object goes.
struct Servidor {
    std::unique_ptr<QProcess> processo = std::make_unique<QProcess>();
    int porta = 0;

    Servidor(const QDir& d)
    {
        d.mkpath(QStringLiteral("caixa"));
        processo->start(QStringLiteral("/usr/bin/python3"),
            { QStringLiteral(TALONIX_TESTS_DIR "/mail/servidor_aiosmtpd.py"), "starttls", d.filePath("srv.pem"),
                d.filePath("srv.key"), d.filePath("caixa"), utilizador + u':' + senha });
        while (processo->waitForStarted() && !processo->canReadLine() && processo->waitForReadyRead(20000)) { }
        porta = QJsonDocument::fromJson(processo->readLine()).object()["porta"].toInt();
    }
    ~Servidor()
    {
        processo->kill();
        processo->waitForFinished(5000);
    }
};

Config conta(int porta)
{
    Config config = Config::object();
    config[chaves::email_remetente] = utilizador.toStdString();
    config[chaves::servidor] = "127.0.0.1";
    config[chaves::porta] = std::to_string(porta);
    config[chaves::senha_encriptada] = encriptar_senha(senha).token.toStdString();
    config[chaves::nome_remetente] = "Recursos Humanos";
    config[chaves::assunto] = "Recibo de vencimento {mes}/{ano} - {nome_func}";
    config[chaves::corpo] = "Olá {nome_func},\n\nSegue em anexo o recibo de {MES} de {ANO}.\n\n{nome_empresa}\n";
    return config;
}

QString destinatario(int n) { return QStringLiteral("funcionario%1@empresa.pt").arg(n); }

} // namespace

int main(int argc, char* argv[])
{
    QGuiApplication app(argc, argv);
    QTemporaryDir pasta;
    const QDir d(pasta.path());
    QDir::setCurrent(pasta.path());
    if (!criar_certificados(d)) {
        return 1;
    }
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.addCaCertificates(QSslCertificate::fromPath(d.filePath("ca.pem")));
    QSslConfiguration::setDefaultConfiguration(tls);
    for (int n = 0; n < recibos; ++n) {
        if (!teste::escrever_pdf(d.filePath(QStringLiteral("recibo%1.pdf").arg(n)), { teste::recibo_exemplo(n) })) {
            return 1;
        }
    }
    const Servidor servidor(d);
    if (servidor.porta == 0) {
        std::fprintf(stderr, "aiosmtpd did not start\n");
        return 1;
    }
    // The server's port stands for 587, so ours goes straight to STARTTLS as curl does.
    smtp::parametros().porta_submissao = servidor.porta;
    const Config config = conta(servidor.porta);

    QElapsedTimer relogio;
    relogio.start();
    for (int n = 0; n < recibos; ++n) {
        const ResultadoEnvio r = enviar_email_universal(config, destinatario(n),
            d.filePath(QStringLiteral("recibo%1.pdf").arg(n)), QStringLiteral("Março"), QStringLiteral("2026"),
            QStringLiteral("Empresa Exemplo, Lda"), QStringLiteral("Funcionário %1").arg(n));
        if (!r.ok) {
            std::fprintf(stderr, "message %d: %s\n", n, qPrintable(r.mensagem));
            return 1;
        }
    }
    const double nosso = double(relogio.nsecsElapsed()) / 1e6 / recibos;

    // curl gets the same messages, composed beforehand (its time is delivery only).
    for (int n = 0; n < recibos; ++n) {
        const MensagemComposta m = compor_mensagem(config, destinatario(n),
            d.filePath(QStringLiteral("recibo%1.pdf").arg(n)), QStringLiteral("Março"), QStringLiteral("2026"),
            QStringLiteral("Empresa Exemplo, Lda"), QStringLiteral("Funcionário %1").arg(n));
        if (!m.mensagem || !escrever(d.filePath(QStringLiteral("m%1.eml").arg(n)), m.mensagem->dados)) {
            return 1;
        }
    }
    relogio.restart();
    for (int n = 0; n < recibos; ++n) {
        if (!correr("curl",
                { "-sS", "--ssl-reqd", "--cacert", d.filePath("ca.pem"),
                    QStringLiteral("smtp://127.0.0.1:%1").arg(servidor.porta), "--user", utilizador + u':' + senha,
                    "--mail-from", utilizador, "--mail-rcpt", destinatario(n), "--upload-file",
                    d.filePath(QStringLiteral("m%1.eml").arg(n)) })) {
            return 1;
        }
    }
    const double curl = double(relogio.nsecsElapsed()) / 1e6 / recibos;

    const qsizetype recebidas = QDir(d.filePath("caixa")).entryList({ "*.eml" }).size();
    std::printf("%d payslips over STARTTLS to aiosmtpd on loopback (%lld messages received)\n", recibos,
        static_cast<long long>(recebidas));
    std::printf("enviar_email_universal (compose + deliver): %.2f ms per message\n", nosso);
    std::printf("curl (deliver only, process start included): %.2f ms per message\n", curl);
    std::printf("ratio ours / curl: %.2f\n", nosso / curl);
    return recebidas == 2 * recibos ? 0 : 1;
}
