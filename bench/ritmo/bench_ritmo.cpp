// What the pacing costs a run that needs none. The engine (MotorEnvio) mails
// the same payslips over STARTTLS to aiosmtpd on loopback, in rounds that
// alternate (a) no limit and (b) the highest limit the dialog takes (1000 a
// minute), which a batch of this size never reaches, so each file only keeps
// the window's books. Both go through a clock that counts its calls: with no
// limit the run must never read it nor wait on it, and at 1000 a minute it
// must never wait. Prints the median cost per file of each. Build in Release
// for figures. Needs openssl and python3-aiosmtpd.

#include "batch/motor_envio.h"
#include "mail/smtp.h"
#include "settings/chaves.h"
#include "settings/senha.h"
#include "support/apoio.h"
#include "support/apoio_smtp.h"
#include "support/pdf.h"

#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <vector>

using namespace talonix;

namespace {

constexpr int ficheiros = 300;
constexpr int voltas = 5;
const QString remetente = QStringLiteral("rh@empresa.pt");
const QString senha = QStringLiteral("segredo");

// The product's clock, counting what the engine asks of it.
class RelogioContado final : public Relogio {
public:
    Instante agora() override
    {
        ++leituras;
        return real_.agora();
    }
    bool esperar_ate(Instante ate) override
    {
        ++esperas;
        return real_.esperar_ate(ate);
    }
    void interromper() override { real_.interromper(); }

    std::atomic_int leituras { 0 };
    std::atomic_int esperas { 0 };

private:
    RelogioReal real_;
};

QString recibo(int n) { return QDir::current().filePath(QStringLiteral("recibo%1.pdf").arg(n)); }

Lote lote(int porta, int por_minuto)
{
    Config config = Config::object();
    config[chaves::email_remetente] = remetente.toStdString();
    config[chaves::servidor] = "127.0.0.1";
    config[chaves::porta] = std::to_string(porta);
    config[chaves::senha_encriptada] = encriptar_senha(senha).token.toStdString();
    if (por_minuto > 0) {
        config[chaves::maximo_emails_por_minuto] = std::to_string(por_minuto);
    }
    Lote lote { {}, config, QStringLiteral("Março"), QStringLiteral("2026") };
    for (int i = 1; i <= ficheiros; ++i) {
        lote.ficheiros << recibo(i);
    }
    return lote;
}

struct Medida {
    double ms_por_ficheiro = 0;
    int leituras = 0;
    int esperas = 0;
};

// One run of the whole batch on this thread; false when a file failed.
bool correr(int porta, int por_minuto, Medida& medida)
{
    auto proprio = std::make_unique<RelogioContado>();
    const RelogioContado& relogio = *proprio;
    MotorEnvio motor(lote(porta, por_minuto), std::move(proprio));
    Resumo resumo;
    QObject::connect(&motor, &MotorEnvio::terminado, [&](const Resumo& r) { resumo = r; });
    QElapsedTimer tempo;
    tempo.start();
    motor.correr();
    medida.ms_por_ficheiro = double(tempo.nsecsElapsed()) / 1e6 / ficheiros;
    medida.leituras = relogio.leituras;
    medida.esperas = relogio.esperas;
    if (resumo.fim != Resumo::Fim::Completo || resumo.enviados != ficheiros) {
        std::fprintf(stderr, "%d a minute: %d sent, %d failed\n", por_minuto, resumo.enviados, resumo.falhados);
        return false;
    }
    return true;
}

double mediana(std::vector<double> valores)
{
    std::sort(valores.begin(), valores.end());
    return valores[valores.size() / 2];
}

} // namespace

int main(int argc, char* argv[])
{
    // The payslips are drawn with QPainter.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QGuiApplication app(argc, argv);
    teste::usar_leitor_do_build();
    teste::DiretorioTemporario pasta;
    const teste::AutoridadeTeste ca(pasta.caminho());
    if (!ca.valida()) {
        return 1;
    }
    ca.confiar();
    for (int i = 1; i <= ficheiros; ++i) {
        if (!teste::escrever_pdf(recibo(i), { teste::recibo_exemplo(i) })) {
            return 1;
        }
    }
    // aiosmtpd stops by itself after 300 s; the whole bench takes well under that.
    const teste::ServidorAiosmtpd servidor(ca, QStringLiteral("starttls"), { remetente + u':' + senha });
    const int porta = servidor.porta();
    if (porta == 0) {
        std::fprintf(stderr, "aiosmtpd did not start\n");
        return 1;
    }
    // Straight to STARTTLS, as on 587.
    smtp::parametros().porta_submissao = porta;

    std::vector<double> sem_limite;
    std::vector<double> com_limite;
    bool relogio_certo = true;
    for (int volta = 0; volta < voltas; ++volta) {
        // The order alternates, so that a change in the machine's load falls on both.
        for (const int por_minuto : volta % 2 == 0 ? std::vector { 0, 1000 } : std::vector { 1000, 0 }) {
            Medida medida;
            if (!correr(porta, por_minuto, medida)) {
                return 1;
            }
            (por_minuto == 0 ? sem_limite : com_limite).push_back(medida.ms_por_ficheiro);
            std::printf("round %d, %4d a minute: %.2f ms per file, clock read %d times, waited on %d times\n",
                volta + 1, por_minuto, medida.ms_por_ficheiro, medida.leituras, medida.esperas);
            relogio_certo = relogio_certo && medida.esperas == 0 && (por_minuto > 0 || medida.leituras == 0);
        }
    }
    const double a = mediana(sem_limite);
    const double b = mediana(com_limite);
    std::printf("%d files, median of %d rounds: no limit %.2f ms per file, 1000 a minute %.2f ms (ratio %.3f)\n",
        ficheiros, voltas, a, b, b / a);
    if (!relogio_certo) {
        std::fprintf(stderr, "the clock was used where it must not be\n");
        return 1;
    }
    return 0;
}
