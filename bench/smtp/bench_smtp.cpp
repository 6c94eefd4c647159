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
#include "support/apoio.h"
#include "support/apoio_smtp.h"
#include "support/pdf.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>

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

bool escrever(const QString& caminho, const QByteArray& bytes)
{
    QFile f(caminho);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// Runs `programa` to its end; false, with its messages on stderr, when it
// failed.
bool correr(const QString& programa, const QStringList& argumentos)
{
    const teste::ResultadoProcesso r = teste::executar(programa, argumentos, {}, 600000);
    if (r.codigo != 0) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(programa), r.erros.constData());
        return false;
    }
    return true;
}

// aiosmtpd with STARTTLS in `modo` on a free port.
std::unique_ptr<teste::ServidorAiosmtpd> aiosmtpd(const teste::AutoridadeTeste& ca, const QString& modo)
{
    return std::make_unique<teste::ServidorAiosmtpd>(ca, modo, QStringList { utilizador + u':' + senha });
}

// retransmissor.py in front of `porta`: it prints {"porta": N} when it
// listens, then {"voltas": R} as each connection ends.
std::unique_ptr<teste::ProcessoServidor> retransmissor(int porta)
{
    return std::make_unique<teste::ProcessoServidor>(QStringLiteral(TALONIX_BENCH_DIR "/smtp/retransmissor.py"),
        QStringList { QString::number(porta), QString::number(atraso_ms) });
}

int porta_de(const teste::ProcessoServidor& processo) { return processo.anuncio()["porta"].toInt(); }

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

// Per message: wall time, CPU time of the sending process, round trips.
struct Medida {
    double parede_ms = 0;
    double cpu_ms = 0;
    double voltas = 0;
};

// The mean of the round trips of the relay's next `ligacoes` connections.
double voltas(teste::ProcessoServidor& relay, int ligacoes)
{
    double soma = 0;
    for (int i = 0; i < ligacoes; ++i) {
        soma += relay.proxima_linha()["voltas"].toDouble();
    }
    return soma / ligacoes;
}

// The loopback run: enviar_email_universal (compose and deliver) beside curl.
bool ao_lado_de_curl(const QDir& d, const QString& ca, int porta)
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
                { "-sS", "--ssl-reqd", "--cacert", ca, QStringLiteral("smtp://127.0.0.1:%1").arg(porta), "--user",
                    utilizador + u':' + senha, "--mail-from", utilizador, "--mail-rcpt", destinatario(n),
                    "--upload-file", eml(d, n) })) {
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
std::optional<Medida> entregar_todas(const QList<Mensagem>& mensagens, teste::ProcessoServidor& relay)
{
    smtp::parametros().porta_submissao = porta_de(relay);
    smtp::Conta c = teste::conta_local(QString::number(porta_de(relay)), utilizador);
    c.utilizador = utilizador;
    QElapsedTimer relogio;
    relogio.start();
    const std::clock_t cpu = std::clock();
    for (int n = 0; n < mensagens.size(); ++n) {
        if (const auto falha = smtp::entregar(c, destinatario(n), mensagens[n]).falha) {
            std::fprintf(stderr, "message %d: %s\n", n, qPrintable(smtp::texto_da_falha(*falha)));
            return std::nullopt;
        }
    }
    const double por = 1.0 / mensagens.size();
    return Medida { double(relogio.nsecsElapsed()) / 1e6 * por,
        double(std::clock() - cpu) * 1000.0 / CLOCKS_PER_SEC * por, voltas(relay, int(mensagens.size())) };
}

std::optional<Medida> smtplib(const QDir& d, const QString& ca, teste::ProcessoServidor& relay)
{
    QStringList argumentos { QStringLiteral(TALONIX_BENCH_DIR "/smtp/cliente_smtplib.py"),
        QString::number(porta_de(relay)), ca, utilizador, senha, utilizador };
    for (int n = 0; n < recibos; ++n) {
        argumentos << eml(d, n) << destinatario(n);
    }
    const teste::ResultadoProcesso r = teste::python(argumentos, {}, 600000);
    if (r.codigo != 0) {
        std::fprintf(stderr, "cliente_smtplib.py: %s\n", r.erros.constData());
        return std::nullopt;
    }
    const QJsonObject o = QJsonDocument::fromJson(r.saida).object();
    return Medida { o["parede_ms"].toDouble() / recibos, o["cpu_ms"].toDouble() / recibos, voltas(relay, recibos) };
}

void mostrar(const char* quem, const Medida& m)
{
    std::printf("  %-34s %8.1f ms %7.2f ms %6.2f\n", quem, m.parede_ms, m.cpu_ms, m.voltas);
}

// The distant run: the composed messages through relays in front of a server
// with PIPELINING and one without.
bool longe(const QDir& d, const teste::AutoridadeTeste& ca, const QList<Mensagem>& mensagens, int sem_pipelining)
{
    const auto com_pipelining = aiosmtpd(ca, QStringLiteral("starttls-pipelining"));
    const auto relay_com = retransmissor(com_pipelining->porta());
    const auto relay_sem = retransmissor(sem_pipelining);
    if (!com_pipelining->pronto() || porta_de(*relay_com) == 0 || porta_de(*relay_sem) == 0) {
        return false;
    }
    const auto nosso = entregar_todas(mensagens, *relay_com);
    const auto passo_a_passo = entregar_todas(mensagens, *relay_sem);
    const auto python = smtplib(d, ca.ca(), *relay_com);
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
    return com_pipelining->recebidas().size() == 2 * recibos;
}

} // namespace

int main(int argc, char* argv[])
{
    // As the program does: OpenSSL overwrites what it frees (unless asked not
    // to, to measure what that costs).
    if (!qEnvironmentVariableIsSet("TALONIX_OPENSSL_SEM_APAGAR")) {
        talonix::apagar_memoria_do_openssl();
    }
    QGuiApplication app(argc, argv);
    teste::DiretorioTemporario pasta;
    const QDir d(pasta.caminho());
    const teste::AutoridadeTeste ca(pasta.caminho());
    if (!ca.valida()) {
        return 1;
    }
    ca.confiar();
    for (int n = 0; n < recibos; ++n) {
        if (!teste::escrever_pdf(pdf(d, n), { teste::recibo_exemplo(n) })) {
            return 1;
        }
    }
    const auto servidor = aiosmtpd(ca, QStringLiteral("starttls"));
    if (!servidor->pronto()) {
        return 1;
    }
    // Every message composed once beforehand, for curl, smtplib and the
    // distant runs of smtp::entregar.
    const Config config = conta(servidor->porta());
    QList<Mensagem> mensagens;
    for (int n = 0; n < recibos; ++n) {
        const MensagemComposta m = compor_mensagem(config, destinatario(n), pdf(d, n), QStringLiteral("Março"),
            QStringLiteral("2026"), QStringLiteral("Empresa Exemplo, Lda"), QStringLiteral("Funcionário %1").arg(n));
        if (!m.mensagem || !escrever(eml(d, n), m.mensagem->dados)) {
            return 1;
        }
        mensagens << *m.mensagem;
    }
    if (!ao_lado_de_curl(d, ca.ca(), servidor->porta()) || !longe(d, ca, mensagens, servidor->porta())) {
        return 1;
    }
    // Ours and curl's on loopback, and ours without PIPELINING from afar.
    return servidor->recebidas().size() == 3 * recibos ? 0 : 1;
}
