#pragma once

#include "batch/relogio.h"
#include "batch/ritmo.h"
#include "settings/config.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>
#include <optional>

namespace talonix {

// What a run works on, taken when it starts: nothing the user changes in the
// window afterwards (list, settings, month) reaches a run in progress.
struct Lote {
    QStringList ficheiros;
    Config config;
    QString mes;
    QString ano;
    // A test run: every file goes to this address (the sender's own),
    // whatever address it holds, with "[TESTE] " before its subject, and its
    // row says it was a test. A test is never a payslip sent.
    std::optional<QString> teste_para = {};
};

// The "Mensagem" of a test's row when the server accepted it; a failed test
// keeps its failure's own text.
inline const QString texto_teste_enviado = QStringLiteral("Teste enviado para o próprio remetente");

// How a run ended. enviados + falhados + nao_tentados() is the number of files.
struct Resumo {
    enum class Fim {
        // Every file was tried.
        Completo,
        // Stopped on request, or by an unexpected error (motivo), before the
        // files not tried.
        Parado,
        // The account's login failed before any file: nothing was tried.
        LoginRecusado,
        // An OAuth 2.0 account got no access token: nothing was tried.
        SemAcesso,
        // The row of `ficheiro` could not be written; the run stopped there.
        RegistoFalhou,
        // The server refused a file because the account reached its sending
        // limit; the run stopped after that file, which was logged as failed.
        LimiteAtingido,
        // An OAuth 2.0 account's access token neared its end and could not be
        // renewed before `ficheiro`: neither it nor any file after it was tried.
        RenovacaoFalhou,
    };
    Fim fim = Fim::Completo;
    int enviados = 0;
    int falhados = 0;
    // Of the failed, those the server had accepted before the connection
    // failed: on their way, not to be sent again.
    int falhados_aceites = 0;
    // LoginRecusado: the login's outcome text; SemAcesso and RenovacaoFalhou:
    // why there is no access token, for the user; RegistoFalhou: why the row
    // could not be written; Parado: empty when the user asked, else the
    // unexpected error that ended the run.
    QString motivo;
    QString ficheiro;
    // The positions in the list of the files not tried, in list order.
    QList<int> por_tentar;

    int nao_tentados() const { return static_cast<int>(por_tentar.size()); }
};

// The batch run without a window: an OAuth 2.0 account's access token renewed,
// one login check for the whole run, then each file in list order is read
// (through the worker thread's LeitorPdf, within its bounds),
// mailed with a connection of its own and logged (one try, failures counted
// and passed over); the access token is renewed again before a file when
// little of its life is left. When the account has a limit
// per minute (limite_efetivo), a message waits for its turn (Ritmo). Meant to
// run on a worker thread; its signals reach the window queued, in the order
// they were emitted.
class MotorEnvio : public QObject {
    Q_OBJECT

public:
    explicit MotorEnvio(Lote lote, QObject* parent = nullptr);
    // With the clock that the run reads and waits on.
    MotorEnvio(Lote lote, std::unique_ptr<Relogio> relogio, QObject* parent = nullptr);
    ~MotorEnvio() override;

    // Runs the whole batch on the calling thread, blocking it on the network
    // and on each PDF, and ends with `terminado` (always, exactly once).
    void correr();

    // Safe from any thread. A file whose PDF is being read is left at once,
    // not tried; a file being sent is finished, message and log row both. No
    // further file is started; a wait for the limit and the login check before
    // the first file end at once.
    void parar();

Q_SIGNALS:
    void ficheiro_iniciado(int indice, const QString& ficheiro);
    // After the file's row was written (or failed to be). `aceite`: the
    // server accepted the message, even if the delivery then failed.
    void ficheiro_tratado(int indice, const QString& email, bool ok, const QString& mensagem, bool aceite);
    // The share of the batch handled, 0 to 100.
    void progresso(int valor);
    // The provider rotated the refresh token and CONFIG_FILE now holds
    // `encriptado`: the window's settings must follow, or its next run would
    // present the old one.
    void token_renovacao_guardado(const QString& encriptado);
    // The next file waits for the account's limit of `por_minuto` messages a
    // minute; sent again with each whole second less.
    void a_aguardar_limite(int segundos, int por_minuto);
    void terminado(const talonix::Resumo& resumo);

private:
    std::optional<QString> obter_acesso();
    // Renews the access token when it ends within the margin; why it could
    // not, else nullopt.
    std::optional<QString> renovar_se_preciso();
    void correr_lote();
    void correr_ficheiros();
    // False when a stop request ended the wait.
    bool aguardar_vez();

    // Its settings follow a rotated refresh token, for the next renewal.
    Lote lote_;
    // An OAuth 2.0 account's access token: in memory only, for this run.
    QString token_acesso_;
    Relogio::Instante fim_do_acesso_ {};
    std::atomic_bool parar_ { false };
    const std::unique_ptr<Relogio> relogio_;
    Ritmo ritmo_;
    // The run's outcome as far as it has gone, and how many files from the
    // start of the list are finished: what an exception leaves to report.
    Resumo resumo_;
    int feitos_ = 0;
};

} // namespace talonix
