#include "batch/leitor_pdf.h"

#include "batch/leitor_quadros.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QThread>
#include <QThreadStorage>

#include <algorithm>
#include <optional>

#ifdef Q_OS_WIN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <csignal>
#include <sys/resource.h>
#include <unistd.h>
#ifdef Q_OS_LINUX
#include <sys/prctl.h>
#endif
#endif

namespace talonix {

using namespace std::chrono;

namespace {

// How often a reading waiting for its reader looks at the stop request.
constexpr milliseconds vigia(50);

QString _programa()
{
    if (!programa_leitor().isEmpty()) {
        return programa_leitor();
    }
#ifdef Q_OS_WIN
    return QCoreApplication::applicationDirPath() + QStringLiteral("/talonix-leitor.exe");
#else
    return QCoreApplication::applicationDirPath() + QStringLiteral("/talonix-leitor");
#endif
}

// The review reads at low priority so that the window and a run come first;
// its readers do the work, so they take the same place.
bool _em_segundo_plano() { return QThread::currentThread()->priority() < QThread::NormalPriority; }

#ifdef Q_OS_WIN

// One job for every reader: it bounds each one's memory, and when the program
// ends, however it ends, Windows closes the job and ends them all.
HANDLE _trabalho()
{
    static const HANDLE trabalho = CreateJobObjectW(nullptr, nullptr);
    return trabalho;
}

// The reader waits for its first request, which comes after this: it has
// done nothing yet. Without a job it still reads, within the time bounds.
void _limitar(const QProcess& processo, qint64 memoria)
{
    const HANDLE trabalho = _trabalho();
    if (!trabalho) {
        return;
    }
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limites {};
    limites.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_PROCESS_MEMORY | JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    limites.ProcessMemoryLimit = static_cast<SIZE_T>(memoria);
    SetInformationJobObject(trabalho, JobObjectExtendedLimitInformation, &limites, sizeof limites);
    const HANDLE leitor
        = OpenProcess(PROCESS_SET_QUOTA | PROCESS_TERMINATE, FALSE, static_cast<DWORD>(processo.processId()));
    if (leitor) {
        AssignProcessToJobObject(trabalho, leitor);
        CloseHandle(leitor);
    }
}

#else

// Runs in the reader between fork and exec, where only system calls are safe.
void _limitar_no_leitor(rlim_t memoria, pid_t pai, bool segundo_plano)
{
    const rlimit espaco { memoria, memoria };
    setrlimit(RLIMIT_AS, &espaco);
    // A reader that ends past its memory leaves no core file of that size.
    const rlimit sem_core { 0, 0 };
    setrlimit(RLIMIT_CORE, &sem_core);
    if (segundo_plano) {
        setpriority(PRIO_PROCESS, 0, 10);
    }
#ifdef Q_OS_LINUX
    // Ended with the program, however it ends.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != pai) {
        _exit(127);
    }
#else
    Q_UNUSED(pai);
#endif
}

#endif

// One request's answer as its frames come in, against the bounds.
class Resposta {
public:
    Resposta(const LimitesLeitura& limites, const std::function<void(const QString&)>& pagina)
        : limites_(limites)
        , pagina_(pagina)
        , inicio_(steady_clock::now())
        , prazo_pagina_(inicio_ + limites.espera)
        , prazo_total_(prazo_pagina_)
    {
    }

    // The end of the reading, once a frame has decided it.
    std::optional<FimLeitura> receber(QByteArray& entrada)
    {
        leitor::Quadro quadro;
        for (;;) {
            const leitor::Leitura leitura = leitor::tirar(entrada, quadro);
            if (leitura == leitor::Leitura::Incompleto) {
                return std::nullopt;
            }
            if (leitura == leitor::Leitura::Invalido) {
                return FimLeitura::LeitorFalhou;
            }
            if (const auto fim = tratar(quadro)) {
                // Nothing may follow the reader's last frame: it would be
                // taken for the next answer.
                const bool ultimo = *fim == FimLeitura::Lido || *fim == FimLeitura::Ilegivel;
                return ultimo && !entrada.isEmpty() ? FimLeitura::LeitorFalhou : *fim;
            }
        }
    }

    steady_clock::time_point prazo() const { return std::min(prazo_pagina_, prazo_total_); }

private:
    std::optional<FimLeitura> tratar(const leitor::Quadro& quadro)
    {
        switch (quadro.tipo) {
        case leitor::Tipo::Aberto:
            if (paginas_ >= 0 || quadro.dados.size() != 4) {
                return FimLeitura::LeitorFalhou;
            }
            paginas_ = qint64(leitor::ler_numero(quadro.dados.constData()));
            if (paginas_ > limites_.paginas) {
                return FimLeitura::PaginasDemais;
            }
            prazo_total_ = inicio_ + limites_.espera + paginas_ * limites_.por_pagina;
            prazo_pagina_ = steady_clock::now() + limites_.espera;
            return std::nullopt;
        case leitor::Tipo::Pagina:
            if (recebidas_ >= paginas_) {
                return FimLeitura::LeitorFalhou;
            }
            ++recebidas_;
            pagina_(QString::fromUtf8(quadro.dados));
            prazo_pagina_ = steady_clock::now() + limites_.espera;
            return std::nullopt;
        case leitor::Tipo::Fim:
            return paginas_ >= 0 && recebidas_ == paginas_ ? FimLeitura::Lido : FimLeitura::LeitorFalhou;
        case leitor::Tipo::Ilegivel:
            return FimLeitura::Ilegivel;
        case leitor::Tipo::Pedido:
            break;
        }
        return FimLeitura::LeitorFalhou;
    }

    const LimitesLeitura& limites_;
    const std::function<void(const QString&)>& pagina_;
    const steady_clock::time_point inicio_;
    steady_clock::time_point prazo_pagina_;
    steady_clock::time_point prazo_total_;
    qint64 paginas_ = -1;
    qint64 recebidas_ = 0;
};

} // namespace

LimitesLeitura& limites_leitura()
{
    static LimitesLeitura limites;
    return limites;
}

QString& programa_leitor()
{
    static QString programa;
    return programa;
}

LeitorPdf::LeitorPdf() = default;

LeitorPdf::~LeitorPdf() { terminar(); }

LeitorPdf& LeitorPdf::do_fio()
{
    // Qt's own per-thread storage, deleted on its thread as the thread ends,
    // rather than a thread_local object: MinGW ends those through winpthreads'
    // thread-exit handlers, where programs reading on worker threads have hung.
    static QThreadStorage<LeitorPdf*> leitores;
    if (!leitores.hasLocalData()) {
        leitores.setLocalData(new LeitorPdf);
    }
    return *leitores.localData();
}

qint64 LeitorPdf::id_do_leitor() const
{
    return processo_ && processo_->state() == QProcess::Running ? processo_->processId() : 0;
}

bool LeitorPdf::iniciar()
{
    if (processo_ && processo_->state() == QProcess::Running) {
        return true;
    }
    terminar();
    const QString programa = _programa();
    auto processo = std::make_unique<QProcess>();
    processo->setProgram(programa);
    // Not the caller's folder, which the reader would hold on Windows: every
    // request names its file by an absolute path.
    processo->setWorkingDirectory(QFileInfo(programa).absolutePath());
    processo->setStandardErrorFile(QProcess::nullDevice());
    const qint64 memoria = limites_leitura().memoria;
    const bool segundo_plano = _em_segundo_plano();
#ifdef Q_OS_WIN
    if (segundo_plano) {
        processo->setCreateProcessArgumentsModifier(
            [](QProcess::CreateProcessArguments* argumentos) { argumentos->flags |= BELOW_NORMAL_PRIORITY_CLASS; });
    }
#else
    const pid_t pai = getpid();
    processo->setChildProcessModifier(
        [memoria, pai, segundo_plano] { _limitar_no_leitor(rlim_t(memoria), pai, segundo_plano); });
#endif
    processo->start();
    if (!processo->waitForStarted(int(limites_leitura().espera.count()))) {
        processo->kill();
        processo->waitForFinished();
        return false;
    }
#ifdef Q_OS_WIN
    _limitar(*processo, memoria);
#endif
    processo_ = std::move(processo);
    return true;
}

void LeitorPdf::terminar()
{
    if (!processo_) {
        return;
    }
    if (processo_->state() != QProcess::NotRunning) {
        processo_->kill();
        processo_->waitForFinished();
    }
    processo_.reset();
}

FimLeitura LeitorPdf::ler(
    const QString& caminho, const std::function<void(const QString&)>& pagina, const std::atomic_bool* parar)
{
    const LimitesLeitura limites = limites_leitura();
    const QString absoluto = caminho.isEmpty() ? caminho : QFileInfo(caminho).absoluteFilePath();
    // A reader kept from an earlier document may have ended since (killed,
    // say): it never answers, and the request goes to a new one.
    const bool guardado = processo_ && processo_->state() == QProcess::Running;
    bool respondeu = false;
    const FimLeitura fim = pedir(absoluto, limites, pagina, parar, respondeu);
    if (fim == FimLeitura::LeitorFalhou && guardado && !respondeu) {
        return pedir(absoluto, limites, pagina, parar, respondeu);
    }
    return fim;
}

FimLeitura LeitorPdf::pedir(const QString& absoluto, const LimitesLeitura& limites,
    const std::function<void(const QString&)>& pagina, const std::atomic_bool* parar, bool& respondeu)
{
    // A request dropped before its reading began starts no reader.
    if (parar && *parar) {
        return FimLeitura::Interrompido;
    }
    if (!iniciar()) {
        return FimLeitura::LeitorFalhou;
    }
    processo_->write(leitor::quadro(leitor::Tipo::Pedido, absoluto.toUtf8()));
    Resposta resposta(limites, pagina);
    QByteArray entrada;
    for (;;) {
        const QByteArray chegada = processo_->readAllStandardOutput();
        respondeu = respondeu || !chegada.isEmpty();
        entrada += chegada;
        std::optional<FimLeitura> fim = resposta.receber(entrada);
        if (!fim && processo_->state() == QProcess::NotRunning) {
            fim = FimLeitura::LeitorFalhou;
        }
        if (!fim && parar && *parar) {
            fim = FimLeitura::Interrompido;
        }
        const auto falta = duration_cast<milliseconds>(resposta.prazo() - steady_clock::now());
        if (!fim && falta <= falta.zero()) {
            fim = FimLeitura::Demorado;
        }
        if (fim) {
            // Only a reader that answered the whole request can take the next.
            if (*fim != FimLeitura::Lido && *fim != FimLeitura::Ilegivel) {
                terminar();
            }
            return *fim;
        }
        processo_->waitForReadyRead(int(std::clamp(falta, milliseconds(1), vigia).count()));
    }
}

} // namespace talonix
