#include "batch/motor_envio.h"

#include "batch/extracao.h"
#include "batch/log_envios.h"
#include "mail/envio.h"
#include "mail/sigilo.h"
#include "settings/chaves.h"
#include "settings/oauth.h"
#include "settings/oauth_renovacao.h"

#include <exception>
#include <functional>

namespace talonix {
namespace {

struct Tentativa {
    QString email;
    ResultadoEnvio resultado;
};

// A test's subject says so before the template's own words, so that it
// cannot be taken for the payslip itself in anyone's mailbox.
Config config_do_teste(Config config)
{
    config[std::string { chaves::assunto }]
        = (QStringLiteral("[TESTE] ") + valor(config, chaves::assunto)).toStdString();
    return config;
}

// `ao_enviar` runs just before the message goes: a file without an address
// sends nothing and so takes no turn of the account's limit. Nothing when a
// stop request ended the reading: the file was neither sent nor logged.
std::optional<Tentativa> tratar_ficheiro(const Lote& lote, const QString& ficheiro, const QString& token_acesso,
    const std::atomic_bool& parar, const std::function<void()>& ao_enviar)
{
    const std::optional<DadosPdf> lido = extrair_dados_pdf(ficheiro, parar);
    if (!lido) {
        return std::nullopt;
    }
    const DadosPdf& dados = *lido;
    if (lote.teste_para) {
        ao_enviar();
        ResultadoEnvio resultado = enviar_email_universal(config_do_teste(lote.config), *lote.teste_para, ficheiro,
            lote.mes, lote.ano, dados.nome_empresa, dados.nome_func, token_acesso);
        // The log is the record of what was sent: a test's row must never
        // read like a delivery.
        if (resultado.ok) {
            resultado.mensagem = texto_teste_enviado;
        }
        return Tentativa { *lote.teste_para, resultado };
    }
    if (!dados.email) {
        return Tentativa { QStringLiteral("-"), { false, QStringLiteral("Email não encontrado no PDF") } };
    }
    ao_enviar();
    return Tentativa { *dados.email,
        enviar_email_universal(lote.config, *dados.email, ficheiro, lote.mes, lote.ano, dados.nome_empresa,
            dados.nome_func, token_acesso) };
}

// A delivery (connection, login, message) must fit in what is left of the
// access token's life; providers give an hour or more.
constexpr auto margem_renovacao = std::chrono::minutes(5);

int percentagem(int feitos, int total)
{
    // Divide, then multiply, in double precision: 29 of 100 shows 28.
    return static_cast<int>(static_cast<double>(feitos) / total * 100);
}

void deixar_por_tentar(Resumo& resumo, int desde, int total)
{
    for (int i = desde; i < total; ++i) {
        resumo.por_tentar << i;
    }
}

// `inicio` and what the exception being handled says. Expected failures are
// values, so one that reaches the engine is a fault of the program or of the
// system (memory).
QString erro_inesperado(const QString& inicio)
{
    try {
        throw;
    } catch (const std::exception& e) {
        return inicio + QStringLiteral(": ") + QString::fromLocal8Bit(e.what());
    } catch (...) {
        return inicio;
    }
}

// The row of a file handled, or why it could not be written, an exception
// included: a payslip may have gone out, and the run must say its row is missing.
std::optional<QString> registar(const QString& ficheiro, const Tentativa& tentativa)
{
    try {
        return registar_log(ficheiro, tentativa.email, tentativa.resultado.ok, tentativa.resultado.mensagem);
    } catch (...) {
        return erro_inesperado(QStringLiteral("erro inesperado"));
    }
}

} // namespace

MotorEnvio::MotorEnvio(Lote lote, QObject* parent)
    : MotorEnvio(std::move(lote), std::make_unique<RelogioReal>(), parent)
{
}

MotorEnvio::MotorEnvio(Lote lote, std::unique_ptr<Relogio> relogio, QObject* parent)
    : QObject(parent)
    , lote_(std::move(lote))
    , relogio_(std::move(relogio))
    , ritmo_(limite_efetivo(lote_.config))
{
}

MotorEnvio::~MotorEnvio() { apagar_segredo(token_acesso_); }

void MotorEnvio::parar()
{
    parar_ = true;
    relogio_->interromper();
}

std::optional<QString> MotorEnvio::obter_acesso()
{
    if (!oauth::conta_da_config(lote_.config)) {
        return std::nullopt;
    }
    // Its life counts from before the request, so it never ends later than assumed.
    const Relogio::Instante pedido = relogio_->agora();
    oauth::Acesso acesso = oauth::renovar_acesso(lote_.config);
    if (!acesso.erro.isEmpty()) {
        return acesso.erro;
    }
    if (!acesso.token_renovacao_encriptado.isEmpty()) {
        lote_.config[std::string { chaves::token_renovacao_encriptado }]
            = acesso.token_renovacao_encriptado.toStdString();
        Q_EMIT token_renovacao_guardado(acesso.token_renovacao_encriptado);
    }
    apagar_segredo(token_acesso_);
    // Moved, never copied: a copy would share the buffer the destructor wipes.
    token_acesso_ = std::move(acesso.token);
    fim_do_acesso_ = pedido + acesso.validade;
    return std::nullopt;
}

std::optional<QString> MotorEnvio::renovar_se_preciso()
{
    if (token_acesso_.isEmpty() || fim_do_acesso_ - relogio_->agora() >= margem_renovacao) {
        return std::nullopt;
    }
    return obter_acesso();
}

void MotorEnvio::correr()
{
    try {
        correr_lote();
    } catch (...) {
        // An exception out of the thread's function would end the whole
        // program, and the window waits for `terminado`.
        resumo_.fim = Resumo::Fim::Parado;
        resumo_.por_tentar.clear();
        deixar_por_tentar(resumo_, feitos_, static_cast<int>(lote_.ficheiros.size()));
        resumo_.motivo = erro_inesperado(QStringLiteral("Erro inesperado"));
    }
    Q_EMIT terminado(resumo_);
}

void MotorEnvio::correr_lote()
{
    const int total = static_cast<int>(lote_.ficheiros.size());
    if (parar_) {
        resumo_.fim = Resumo::Fim::Parado;
        deixar_por_tentar(resumo_, 0, total);
    } else if (const auto erro = obter_acesso()) {
        // Without an access token nothing can be sent.
        resumo_.fim = Resumo::Fim::SemAcesso;
        deixar_por_tentar(resumo_, 0, total);
        resumo_.motivo = *erro;
    } else if (const ResultadoEnvio login = verificar_login(lote_.config, token_acesso_, &parar_); login.interrompido) {
        // Stopped before the first file: nothing was sent, nor refused.
        resumo_.fim = Resumo::Fim::Parado;
        deixar_por_tentar(resumo_, 0, total);
    } else if (!login.ok) {
        // A wrong password tried once per payslip is how accounts get locked.
        resumo_.fim = Resumo::Fim::LoginRecusado;
        deixar_por_tentar(resumo_, 0, total);
        resumo_.motivo = login.mensagem;
    } else {
        correr_ficheiros();
    }
}

void MotorEnvio::correr_ficheiros()
{
    const int total = static_cast<int>(lote_.ficheiros.size());
    Resumo& resumo = resumo_;
    for (int i = 0; i < total; ++i) {
        if (parar_ || !aguardar_vez()) {
            resumo.fim = Resumo::Fim::Parado;
            deixar_por_tentar(resumo, i, total);
            break;
        }
        const QString& ficheiro = lote_.ficheiros[i];
        if (const auto erro = renovar_se_preciso()) {
            // An expired token would fail every file left, each one a refused
            // login on the account.
            resumo.fim = Resumo::Fim::RenovacaoFalhou;
            deixar_por_tentar(resumo, i, total);
            resumo.motivo = *erro;
            resumo.ficheiro = ficheiro;
            break;
        }
        Q_EMIT ficheiro_iniciado(i, ficheiro);
        const std::optional<Tentativa> tentativa = tratar_ficheiro(lote_, ficheiro, token_acesso_, parar_, [this] {
            if (ritmo_.limitado()) {
                ritmo_.registar_inicio(relogio_->agora());
            }
        });
        if (!tentativa) {
            // Stopped while its PDF was read: not tried, like the files after it.
            resumo.fim = Resumo::Fim::Parado;
            deixar_por_tentar(resumo, i, total);
            break;
        }
        const ResultadoEnvio& resultado = tentativa->resultado;
        (resultado.ok ? resumo.enviados : resumo.falhados) += 1;
        const bool aceite = resultado.aceitacao.has_value();
        resumo.falhados_aceites += !resultado.ok && aceite ? 1 : 0;
        const auto erro = registar(ficheiro, *tentativa);
        feitos_ = i + 1;
        Q_EMIT ficheiro_tratado(i, tentativa->email, resultado.ok, resultado.mensagem, aceite);
        if (erro) {
            // No payslip may go out after one whose row is missing.
            resumo.fim = Resumo::Fim::RegistoFalhou;
            deixar_por_tentar(resumo, i + 1, total);
            resumo.motivo = *erro;
            resumo.ficheiro = ficheiro;
            break;
        }
        Q_EMIT progresso(percentagem(i + 1, total));
        if (resultado.limite_de_envio) {
            // Every further message would be refused too, and each refusal
            // counts against the account. Nothing is tried again: a payslip
            // never goes out twice.
            resumo.fim = Resumo::Fim::LimiteAtingido;
            deixar_por_tentar(resumo, i + 1, total);
            break;
        }
    }
}

bool MotorEnvio::aguardar_vez()
{
    if (!ritmo_.limitado()) {
        return true;
    }
    for (Relogio::Instante agora = relogio_->agora();; agora = relogio_->agora()) {
        const auto falta = ritmo_.espera(agora);
        if (falta <= falta.zero()) {
            return true;
        }
        const auto segundos = std::chrono::ceil<std::chrono::seconds>(falta);
        Q_EMIT a_aguardar_limite(static_cast<int>(segundos.count()), ritmo_.por_minuto());
        // Awake again when a whole second less is left, for the window's count.
        if (!relogio_->esperar_ate(agora + falta - (segundos - std::chrono::seconds(1)))) {
            return false;
        }
    }
}

} // namespace talonix
