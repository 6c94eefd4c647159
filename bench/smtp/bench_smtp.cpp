// Delivery speed, on loopback and as if the server were far away. Loopback:
// the same 100 one-page payslips composed and sent over STARTTLS to aiosmtpd,
// beside `curl`, one TLS connection per message on both sides. Far away: the
// messages, composed beforehand, through a relay that holds every chunk back
// 10 ms each way (retransmissor.py), delivered by smtp::entregar to a server
// that offers PIPELINING and to one that does not, and by Python's smtplib;
// the relay counts the round trips of each connection. Build in Release for
// figures. Needs openssl, curl and python3-aiosmtpd.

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
#include <ctime>
#include <memory>
#include <optional>

using namespace talonix;

namespace {

constexpr int recibos = 100;
// Each way, so a round trip is twice this.
constexpr int atraso_ms = 10;
const QString utilizador = QStringLiteral("rh@empresa.pt");
const QString senha = QStringLiteral("segredo");

bool correr(const QString& programa, const QStringList& argumentos, QByteArray* saida = nullptr)
{
    QProcess processo;
    processo.start(programa, argumentos);
    if (!processo.waitForFinished(600000) || processo.exitStatus() != QProcess::NormalExit
        || processo.exitCode() != 0) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(programa), processo.readAllStandardError().constData());
        return false;
    }
    if (saida) {
        *saida = processo.readAllStandardOutput();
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

// A Python script that prints {"porta": N} when it listens; killed when this
// object goes.
struct Processo {
    std::unique_ptr<QProcess> processo = std::make_unique<QProcess>();
    int porta = 0;

    explicit Processo(const QStringList& argumentos)
    {
        processo->start(QStringLiteral("/usr/bin/python3"), argumentos);
        porta = proxima_linha()["porta"].toInt();
        if (porta == 0) {
            std::fprintf(stderr, "%s did not start\n", qPrintable(argumentos.value(0)));
        }
    }
    ~Processo()
    {
        processo->kill();
        processo->waitForFinished(5000);
    }
    QJsonObject proxima_linha()
    {
        while (processo->waitForStarted() && !processo->canReadLine() && processo->waitForReadyRead(20000)) { }
        return QJsonDocument::fromJson(processo->readLine()).object();
    }
};

// aiosmtpd with STARTTLS in `modo` on a free port, storing mail under `caixa`.
std::unique_ptr<Processo> aiosmtpd(const QDir& d, const QString& modo, const QString& caixa)
{
    d.mkpath(caixa);
    return std::make_unique<Processo>(QStringList { QStringLiteral(TALONIX_TESTS_DIR "/mail/servidor_aiosmtpd.py"),
        modo, d.filePath("srv.pem"), d.filePath("srv.key"), d.filePath(caixa), utilizador + u':' + senha });
}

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
QString pdf(const QDir& d, int n) { return d.filePath(QStringLiteral("recibo%1.pdf").arg(n)); }
QString eml(const QDir& d, int n) { return d.filePath(QStringLiteral("m%1.eml").arg(n)); }

qsizetype recebidas(const QDir& d, const QString& caixa)
{
    return QDir(d.filePath(caixa)).entryList({ "*.eml" }).size();
}

// Per message: wall time, CPU time of the sending process, round trips.
struct Medida {
    double parede_ms = 0;
    double cpu_ms = 0;
    double voltas = 0;
};

// The mean of the round trips of the relay's next `ligacoes` connections.
double voltas(Processo& relay, int ligacoes)
{
    double soma = 0;
    for (int i = 0; i < ligacoes; ++i) {
        soma += relay.proxima_linha()["voltas"].toDouble();
    }
    return soma / ligacoes;
}

// The loopback run: enviar_email_universal (compose and deliver) beside curl.
bool ao_lado_de_curl(const QDir& d, int porta)
{
    smtp::parametros().porta_submissao = porta;
    const Config config = conta(porta);
    QElapsedTimer relogio;
    relogio.start();
    for (int n = 0; n < recibos; ++n) {
        const ResultadoEnvio r = enviar_email_universal(config, destinatario(n), pdf(d, n), QStringLiteral("Março"),
            QStringLiteral("2026"), QStringLiteral("Empresa Exemplo, Lda"), QStringLiteral("Funcionário %1").arg(n));
        if (!r.ok) {
            std::fprintf(stderr, "message %d: %s\n", n, qPrintable(r.mensagem));
            return false;
        }
    }
    const double nosso = double(relogio.nsecsElapsed()) / 1e6 / recibos;
    relogio.restart();
    for (int n = 0; n < recibos; ++n) {
        if (!correr("curl",
                { "-sS", "--ssl-reqd", "--cacert", d.filePath("ca.pem"),
                    QStringLiteral("smtp://127.0.0.1:%1").arg(porta), "--user", utilizador + u':' + senha,
                    "--mail-from", utilizador, "--mail-rcpt", destinatario(n), "--upload-file", eml(d, n) })) {
            return false;
        }
    }
    const double curl = double(relogio.nsecsElapsed()) / 1e6 / recibos;
    std::printf("%d payslips over STARTTLS to aiosmtpd on loopback\n", recibos);
    std::printf("  enviar_email_universal (compose + deliver): %.2f ms per message\n", nosso);
    std::printf("  curl (deliver only, process start included): %.2f ms per message\n", curl);
    std::printf("  ratio ours / curl: %.2f\n\n", nosso / curl);
    return true;
}

// smtp::entregar of every message through `relay`, whose port stands for 587
// so the client goes straight to STARTTLS as smtplib does.
std::optional<Medida> entregar_todas(const QList<Mensagem>& mensagens, Processo& relay)
{
    smtp::parametros().porta_submissao = relay.porta;
    smtp::Conta c;
    c.servidor = QStringLiteral("127.0.0.1");
    c.porta = QString::number(relay.porta);
    c.utilizador = c.remetente = utilizador;
    c.senha = senha;
    QElapsedTimer relogio;
    relogio.start();
    const std::clock_t cpu = std::clock();
    for (int n = 0; n < mensagens.size(); ++n) {
        if (const auto falha = smtp::entregar(c, destinatario(n), mensagens[n])) {
            std::fprintf(stderr, "message %d: %s\n", n, qPrintable(smtp::texto_da_falha(*falha)));
            return std::nullopt;
        }
    }
    const double por = 1.0 / mensagens.size();
    return Medida { double(relogio.nsecsElapsed()) / 1e6 * por,
        double(std::clock() - cpu) * 1000.0 / CLOCKS_PER_SEC * por, voltas(relay, int(mensagens.size())) };
}

std::optional<Medida> smtplib(const QDir& d, Processo& relay)
{
    QStringList argumentos { QStringLiteral(TALONIX_BENCH_DIR "/smtp/cliente_smtplib.py"), QString::number(relay.porta),
        d.filePath("ca.pem"), utilizador, senha, utilizador };
    for (int n = 0; n < recibos; ++n) {
        argumentos << eml(d, n) << destinatario(n);
    }
    QByteArray saida;
    if (!correr("/usr/bin/python3", argumentos, &saida)) {
        return std::nullopt;
    }
    const QJsonObject o = QJsonDocument::fromJson(saida).object();
    return Medida { o["parede_ms"].toDouble() / recibos, o["cpu_ms"].toDouble() / recibos, voltas(relay, recibos) };
}

void mostrar(const char* quem, const Medida& m)
{
    std::printf("  %-34s %8.1f ms %7.2f ms %6.2f\n", quem, m.parede_ms, m.cpu_ms, m.voltas);
}

// The distant run: the composed messages through relays in front of a server
// with PIPELINING and one without.
bool longe(const QDir& d, const QList<Mensagem>& mensagens, int sem_pipelining)
{
    const auto com_pipelining = aiosmtpd(d, QStringLiteral("starttls-pipelining"), QStringLiteral("caixa_longe"));
    const QString atraso = QString::number(atraso_ms);
    const QString relay = QStringLiteral(TALONIX_BENCH_DIR "/smtp/retransmissor.py");
    Processo relay_com(QStringList { relay, QString::number(com_pipelining->porta), atraso });
    Processo relay_sem(QStringList { relay, QString::number(sem_pipelining), atraso });
    if (com_pipelining->porta == 0 || relay_com.porta == 0 || relay_sem.porta == 0) {
        return false;
    }
    const auto nosso = entregar_todas(mensagens, relay_com);
    const auto passo_a_passo = entregar_todas(mensagens, relay_sem);
    const auto python = smtplib(d, relay_com);
    if (!nosso || !passo_a_passo || !python) {
        return false;
    }
    std::printf("%d composed payslips over STARTTLS, %d ms each way (round trip %d ms), one connection each\n", recibos,
        atraso_ms, 2 * atraso_ms);
    std::printf("  %-34s %11s %10s %6s\n", "", "wall/msg", "CPU/msg", "trips");
    mostrar("smtp::entregar, PIPELINING", *nosso);
    mostrar("smtp::entregar, without PIPELINING", *passo_a_passo);
    mostrar("Python smtplib", *python);
    std::printf("  ratio ours (PIPELINING) / smtplib: wall %.2f, CPU %.2f\n", nosso->parede_ms / python->parede_ms,
        nosso->cpu_ms / python->cpu_ms);
    return recebidas(d, QStringLiteral("caixa_longe")) == 2 * recibos;
}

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
        if (!teste::escrever_pdf(pdf(d, n), { teste::recibo_exemplo(n) })) {
            return 1;
        }
    }
    const auto servidor = aiosmtpd(d, QStringLiteral("starttls"), QStringLiteral("caixa"));
    if (servidor->porta == 0) {
        return 1;
    }
    // Every message composed once beforehand, for curl, smtplib and the
    // distant runs of smtp::entregar.
    const Config config = conta(servidor->porta);
    QList<Mensagem> mensagens;
    for (int n = 0; n < recibos; ++n) {
        const MensagemComposta m = compor_mensagem(config, destinatario(n), pdf(d, n), QStringLiteral("Março"),
            QStringLiteral("2026"), QStringLiteral("Empresa Exemplo, Lda"), QStringLiteral("Funcionário %1").arg(n));
        if (!m.mensagem || !escrever(eml(d, n), m.mensagem->dados)) {
            return 1;
        }
        mensagens << *m.mensagem;
    }
    if (!ao_lado_de_curl(d, servidor->porta) || !longe(d, mensagens, servidor->porta)) {
        return 1;
    }
    // Ours and curl's on loopback, and ours without PIPELINING from afar.
    return recebidas(d, QStringLiteral("caixa")) == 3 * recibos ? 0 : 1;
}
