// The batch run end to end: 10, 100 and 1000 one-page payslips mailed over
// STARTTLS to aiosmtpd on loopback, (a) through MainWindow::enviar_todos as the
// "Enviar Emails" button runs it, and (b) with extraction, composition, delivery
// and the log row timed one by one over the same files. Memory is read from
// /proc/self/status around every batch: the peak must not grow with the batch.
// Build in Release for figures. Needs openssl and python3-aiosmtpd.
// With "janela" or "pausas" as its first argument it runs one of the modes
// that comparar.sh uses to set two builds side by side (modos.cpp).

#include "batch/extracao.h"
#include "batch/log_envios.h"
#include "bench/lote/lote.h"
#include "mail/mensagem.h"
#include "mail/smtp.h"
#include "settings/config.h"
#include "support/apoio.h"
#include "support/apoio_smtp.h"
#include "support/pdf.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <cstdio>
#include <memory>
#include <vector>

using namespace talonix;
using namespace talonix::bench;

namespace {

const QString mes = QStringLiteral("Março");
const QString ano = QStringLiteral("2026");
// aiosmtpd's script stops by itself after 300 s; each batch gets its own server.
constexpr qint64 vida_do_servidor_ms = 300000;

struct Memoria {
    long pico_kib = -1;
    long residente_kib = -1;
};

Memoria memoria()
{
    Memoria m;
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return m;
    }
    for (const QByteArray& linha : status.readAll().split('\n')) {
        const long kib = linha.mid(6).trimmed().split(' ').first().toLong();
        if (linha.startsWith("VmHWM:")) {
            m.pico_kib = kib;
        } else if (linha.startsWith("VmRSS:")) {
            m.residente_kib = kib;
        }
    }
    return m;
}

// Sets VmHWM back to the present RSS, so the next reading is the peak of the
// batch alone, not of the PDF drawing or of a larger batch before it.
bool recomecar_pico()
{
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    return f.open(QIODevice::WriteOnly) && f.write("5") == 1;
}

struct MedidaLote {
    int ficheiros = 0;
    double ms_por_ficheiro = 0;
    double segundos = 0;
    Memoria antes;
    Memoria depois;
};

// (a) The whole batch as the button runs it; false when anything failed.
bool correr_lote(const teste::AutoridadeTeste& ca, dialogos::Simulacao& simulacao, int n, MedidaLote& lote)
{
    // aiosmtpd with STARTTLS and a mailbox of its own; its port stands for 587
    // once the settings are saved, so delivery goes straight to STARTTLS.
    const teste::ServidorAiosmtpd servidor(ca, QStringLiteral("starttls"), { remetente + u':' + senha });
    if (!servidor.pronto()) {
        std::fprintf(stderr, "aiosmtpd did not start\n");
        return false;
    }
    guardar_definicoes(servidor.porta());

    lote.ficheiros = n;
    recomecar_pico();
    lote.antes = memoria();
    const Corrida corrida = correr_pela_janela(simulacao, n, false);
    lote.depois = memoria();
    lote.segundos = double(corrida.ns) / 1e9;
    lote.ms_por_ficheiro = double(corrida.ns) / 1e6 / n;

    const QString esperado = QStringLiteral("Enviados: %1\nFalhados: 0").arg(n);
    if (corrida.resumo != esperado || corrida.progresso != 100 || servidor.recebidas().size() != n) {
        std::fprintf(stderr, "batch of %d: summary \"%s\", %lld messages received\n", n, qPrintable(corrida.resumo),
            static_cast<long long>(servidor.recebidas().size()));
        return false;
    }
    if (corrida.ns / 1000000 >= vida_do_servidor_ms) {
        std::fprintf(stderr, "batch of %d outlived its server\n", n);
        return false;
    }
    return true;
}

struct Partes {
    int ficheiros = 0;
    double extracao = 0;
    double composicao = 0;
    double entrega = 0;
    double registo = 0;
    Memoria depois;
};

// (b) The same files, each step of one payslip timed on its own (ms per file).
bool medir_partes(const teste::AutoridadeTeste& ca, int n, Partes& partes)
{
    // aiosmtpd with STARTTLS and a mailbox of its own; its port stands for 587
    // once the settings are saved, so delivery goes straight to STARTTLS.
    const teste::ServidorAiosmtpd servidor(ca, QStringLiteral("starttls"), { remetente + u':' + senha });
    if (!servidor.pronto()) {
        std::fprintf(stderr, "aiosmtpd did not start\n");
        return false;
    }
    guardar_definicoes(servidor.porta());
    const Config config = carregar_config().config;
    smtp::Conta conta = teste::conta_local(QString::number(servidor.porta()), remetente);
    conta.utilizador = remetente;

    partes.ficheiros = n;
    recomecar_pico();
    QElapsedTimer relogio;
    for (int i = 1; i <= n; ++i) {
        relogio.start();
        const DadosPdf dados = extrair_dados_pdf(recibo(i));
        partes.extracao += double(relogio.nsecsElapsed());
        if (dados.email != QStringLiteral("funcionario%1@empresa.pt").arg(i)) {
            std::fprintf(stderr, "recibo%d.pdf: wrong address\n", i);
            return false;
        }

        relogio.start();
        const MensagemComposta composta
            = compor_mensagem(config, *dados.email, recibo(i), mes, ano, dados.nome_empresa, dados.nome_func);
        partes.composicao += double(relogio.nsecsElapsed());
        if (!composta.mensagem) {
            std::fprintf(stderr, "recibo%d.pdf: %s\n", i, qPrintable(composta.erro));
            return false;
        }

        relogio.start();
        const auto falha = smtp::entregar(conta, *dados.email, *composta.mensagem).falha;
        partes.entrega += double(relogio.nsecsElapsed());
        if (falha) {
            std::fprintf(stderr, "recibo%d.pdf: %s\n", i, qPrintable(smtp::texto_da_falha(*falha)));
            return false;
        }

        relogio.start();
        const auto erro_log = registar_log(recibo(i), *dados.email, true, QStringLiteral("Enviado"));
        partes.registo += double(relogio.nsecsElapsed());
        if (erro_log) {
            std::fprintf(stderr, "log: %s\n", qPrintable(*erro_log));
            return false;
        }
        // Untimed: lets what was posted during the file through, as a window would.
        QCoreApplication::processEvents();
    }
    partes.depois = memoria();
    for (double* t : { &partes.extracao, &partes.composicao, &partes.entrega, &partes.registo }) {
        *t = *t / 1e6 / n;
    }
    return servidor.recebidas().size() == n;
}

} // namespace

int main(int argc, char* argv[])
{
    // As the program does: OpenSSL overwrites what it frees (unless asked not
    // to, to measure what that costs).
    if (!qEnvironmentVariableIsSet("TALONIX_OPENSSL_SEM_APAGAR")) {
        talonix::apagar_memoria_do_openssl();
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    teste::usar_leitor_do_build();
    const QStringList argumentos = QCoreApplication::arguments();
    if (argumentos.value(1) == QStringLiteral("janela")) {
        return modo_janela(argumentos.mid(2));
    }
    if (argumentos.value(1) == QStringLiteral("pausas")) {
        return modo_pausas();
    }
    teste::DiretorioTemporario pasta;
    const teste::AutoridadeTeste ca(pasta.caminho());
    if (!ca.valida()) {
        return 1;
    }
    ca.confiar();
    dialogos::Simulacao simulacao;

    constexpr int maior = 1000;
    if (!desenhar_recibos(maior)) {
        return 1;
    }
    if (!recomecar_pico()) {
        std::fprintf(stderr, "cannot reset VmHWM through /proc/self/clear_refs\n");
        return 1;
    }

    // The first batch pays for loading Poppler, OpenSSL and GMime and is shown
    // apart; the largest runs twice, so that what a batch keeps would show as
    // growth in the second.
    std::vector<MedidaLote> lotes;
    std::vector<Partes> partes;
    for (const int n : { 10, 10, 100, maior, maior }) {
        if (!correr_lote(ca, simulacao, n, lotes.emplace_back()) || !medir_partes(ca, n, partes.emplace_back())) {
            return 1;
        }
    }

    std::printf("One-page payslips over STARTTLS to aiosmtpd on 127.0.0.1, one connection per file\n\n");
    std::printf("(a) MainWindow::enviar_todos, the whole batch (memory in KiB, peak = VmHWM during the batch)\n");
    std::printf("%6s %10s %9s %11s %10s %11s\n", "files", "total s", "ms/file", "RSS before", "peak", "RSS after");
    for (std::size_t i = 0; i < lotes.size(); ++i) {
        const MedidaLote& l = lotes[i];
        std::printf("%6d %10.2f %9.2f %11ld %10ld %11ld%s\n", l.ficheiros, l.segundos, l.ms_por_ficheiro,
            l.antes.residente_kib, l.depois.pico_kib, l.depois.residente_kib, i == 0 ? "  (first, warm-up)" : "");
    }
    std::printf("\n(b) the same files, each call timed on its own (ms per file)\n");
    std::printf("%6s %11s %12s %9s %8s %7s %10s %11s\n", "files", "extraction", "composition", "delivery", "log row",
        "sum", "peak KiB", "RSS after");
    for (std::size_t i = 0; i < partes.size(); ++i) {
        const Partes& p = partes[i];
        std::printf("%6d %11.2f %12.2f %9.2f %8.3f %7.2f %10ld %11ld\n", p.ficheiros, p.extracao, p.composicao,
            p.entrega, p.registo, p.extracao + p.composicao + p.entrega + p.registo, p.depois.pico_kib,
            p.depois.residente_kib);
    }
    return 0;
}
