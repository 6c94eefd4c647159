// The delivery driver: the security mode that the port selects, the order of
// the protocol steps, and the single way out of a session (its destructor
// closes the connection on every path).
#include "mail/smtp.h"
#include "mail/sigilo.h"
#include "mail/smtp_sessao.h"

#include <algorithm>

namespace talonix::smtp {

namespace {

Falha inesperado(const QString& detalhe) { return Falha { Categoria::Inesperado, detalhe }; }

bool ascii(const QString& texto)
{
    return std::all_of(texto.begin(), texto.end(), [](QChar c) { return c.unicode() <= 0x7f; });
}

enum class Modo { Starttls, TlsImplicito };

SessaoAutenticada abrir(const QString& servidor, int porta, Modo modo, const QString& utilizador, const QString& senha,
    Mecanismo mecanismo, const std::atomic_bool* interromper)
{
    auto sessao = std::make_unique<Sessao>(interromper);
    auto passos = [&]() -> std::optional<Falha> {
        if (auto falha = sessao->ligar(servidor, porta, modo == Modo::TlsImplicito)) {
            return falha;
        }
        if (auto falha = sessao->saudacao()) {
            return falha;
        }
        if (auto falha = sessao->ehlo()) {
            return falha;
        }
        if (modo == Modo::Starttls) {
            if (auto falha = sessao->starttls()) {
                return falha;
            }
            // RFC 3207 4.2: what the server said before TLS is forgotten.
            if (auto falha = sessao->ehlo()) {
                return falha;
            }
        }
        return sessao->autenticar(utilizador, senha, mecanismo);
    };
    if (auto falha = passos()) {
        return *falha;
    }
    return sessao;
}

std::variant<int, Falha> converter_porta(const QString& texto)
{
    bool numero = false;
    const qlonglong porta = texto.trimmed().toLongLong(&numero, 10);
    if (!numero) {
        return inesperado(QStringLiteral("porta inválida: «%1» não é um número inteiro").arg(texto));
    }
    if (porta < 0 || porta > 65535) {
        return inesperado(QStringLiteral("porta inválida: %1 está fora do intervalo de 0 a 65535").arg(porta));
    }
    return static_cast<int>(porta);
}

// The envelope and the data of one message on a session that is logged in:
// the server's acceptance of the message, or why not.
std::variant<Resposta, Falha> transferir(
    Sessao& sessao, const QString& remetente, const QString& destinatario, const Mensagem& mensagem)
{
    if (auto falha = verificar_enderecos(remetente, destinatario)) {
        return *falha;
    }
    const bool smtputf8 = !ascii(remetente) || !ascii(destinatario);
    if (smtputf8 && !sessao.oferece("SMTPUTF8")) {
        return Falha { Categoria::NaoSuportado,
            QStringLiteral("o servidor não oferece SMTPUTF8, necessário para um endereço com caracteres não ASCII") };
    }
    if (auto falha = sessao.envelope(remetente, destinatario, smtputf8)) {
        return *falha;
    }
    const bool utf8 = smtputf8 && !mensagem.dados_utf8.isEmpty();
    return sessao.dados(utf8 ? mensagem.dados_utf8 : mensagem.dados);
}

} // namespace

Conta::~Conta() { apagar_segredo(senha); }

SessaoAutenticada _smtp_connect_and_login(const QString& servidor, const QString& porta, const QString& utilizador,
    const QString& senha, Mecanismo mecanismo, const std::atomic_bool* interromper)
{
    const auto convertida = converter_porta(porta);
    if (const auto* falha = std::get_if<Falha>(&convertida)) {
        return *falha;
    }
    const int numero = std::get<int>(convertida);
    const Parametros& p = parametros();
    if (numero == p.porta_smtps) {
        return abrir(servidor, numero, Modo::TlsImplicito, utilizador, senha, mecanismo, interromper);
    }
    if (numero == p.porta_submissao) {
        return abrir(servidor, numero, Modo::Starttls, utilizador, senha, mecanismo, interromper);
    }
    // Unknown port: STARTTLS first; on any failure drop that connection without
    // QUIT and try implicit TLS. Port 0 means each attempt's standard port.
    auto tentativa_a = abrir(
        servidor, numero == 0 ? p.porta_smtp : numero, Modo::Starttls, utilizador, senha, mecanismo, interromper);
    if (std::holds_alternative<std::unique_ptr<Sessao>>(tentativa_a)) {
        return tentativa_a;
    }
    return abrir(
        servidor, numero == 0 ? p.porta_smtps : numero, Modo::TlsImplicito, utilizador, senha, mecanismo, interromper);
}

std::optional<Falha> verificar_enderecos(const QString& remetente, const QString& destinatario)
{
    const auto invalido = [](const QString& endereco) {
        return std::any_of(endereco.begin(), endereco.end(),
            [](QChar c) { return c == u'\r' || c == u'\n' || c == u'<' || c == u'>'; });
    };
    // An empty sender would go out as the null sender "<>", a bounce's
    // address; an empty recipient is no one.
    const QString vazio = QStringLiteral("o endereço do %1 está vazio");
    if (remetente.trimmed().isEmpty()) {
        return inesperado(vazio.arg(QStringLiteral("remetente")));
    }
    if (destinatario.trimmed().isEmpty()) {
        return inesperado(vazio.arg(QStringLiteral("destinatário")));
    }
    const QString motivo = QStringLiteral("endereço do %1 inválido: o endereço contém CR, LF, '<' ou '>'");
    if (invalido(remetente)) {
        return inesperado(motivo.arg(QStringLiteral("remetente")));
    }
    if (invalido(destinatario)) {
        return inesperado(motivo.arg(QStringLiteral("destinatário")));
    }
    return std::nullopt;
}

Entrega entregar(const Conta& conta, const QString& destinatario, const Mensagem& mensagem)
{
    auto aberta = _smtp_connect_and_login(conta.servidor, conta.porta, conta.utilizador, conta.senha, conta.mecanismo);
    if (auto* falha = std::get_if<Falha>(&aberta)) {
        return { std::nullopt, *falha };
    }
    Sessao& sessao = *std::get<std::unique_ptr<Sessao>>(aberta);
    auto aceitacao = transferir(sessao, conta.remetente, destinatario, mensagem);
    if (auto* falha = std::get_if<Falha>(&aceitacao)) {
        return { std::nullopt, *falha };
    }
    // The message is the server's from here on: nothing that befalls QUIT
    // undoes its delivery.
    Entrega entrega { std::get<Resposta>(aceitacao), std::nullopt };
    entrega.falha = sessao.quit();
    return entrega;
}

std::optional<Falha> verificar_entrada(const Conta& conta, const std::atomic_bool* interromper)
{
    auto aberta = _smtp_connect_and_login(
        conta.servidor, conta.porta, conta.utilizador, conta.senha, conta.mecanismo, interromper);
    if (auto* falha = std::get_if<Falha>(&aberta)) {
        return *falha;
    }
    return std::get<std::unique_ptr<Sessao>>(aberta)->quit();
}

} // namespace talonix::smtp
