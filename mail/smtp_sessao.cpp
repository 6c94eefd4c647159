// Login, the envelope and the data, and the choice of security mode by port.
#include "mail/sigilo.h"
#include "mail/smtp.h"

#include <algorithm>

namespace talonix::smtp {

namespace {

Falha inesperado(const QString& detalhe) { return Falha { Categoria::Inesperado, detalhe }; }

QByteArray base64_ou_vazio(const QByteArray& valor)
{
    // RFC 4954 4: an empty response is sent as a single "=".
    return valor.isEmpty() ? QByteArrayLiteral("=") : valor.toBase64();
}

} // namespace

Falha autenticacao_recusada(const Resposta& resposta)
{
    QString detalhe = descrever(resposta);
    if (resposta.texto.trimmed().isEmpty()) {
        detalhe += QStringLiteral(" (o servidor recusou a autenticação sem explicação)");
    }
    // The reply stays: a limit of the account can be named here too.
    return Falha { Categoria::Autenticacao, detalhe, resposta.codigo, resposta.texto };
}

namespace {

bool ascii(const QString& texto)
{
    for (const QChar c : texto) {
        if (c.unicode() > 0x7f) {
            return false;
        }
    }
    return true;
}

} // namespace

std::optional<Falha> Ligacao::autenticar(const QString& utilizador, const QString& senha, Mecanismo mecanismo)
{
    // Never a credential in clear, whatever path led here.
    if (!cifrada()) {
        return inesperado(QStringLiteral("a autenticação exige uma ligação cifrada"));
    }
    if (!oferece("AUTH")) {
        return Falha { Categoria::NaoSuportado, QStringLiteral("o servidor não oferece AUTH") };
    }
    if (mecanismo == Mecanismo::XOAuth2) {
        if (!mecanismos_.contains("XOAUTH2")) {
            return Falha { Categoria::NaoSuportado, QStringLiteral("o servidor não oferece AUTH XOAUTH2") };
        }
        return auth_xoauth2(utilizador.toUtf8(), senha.toUtf8());
    }
    const Sigilo<QByteArray> senha_utf8(senha.toUtf8());
    if (mecanismos_.contains("PLAIN")) {
        return auth_plain(utilizador.toUtf8(), *senha_utf8);
    }
    if (mecanismos_.contains("LOGIN")) {
        return auth_login(utilizador.toUtf8(), *senha_utf8);
    }
    const QString oferecidos
        = mecanismos_.isEmpty() ? QStringLiteral("nenhum") : QString::fromLatin1(mecanismos_.join(' '));
    return inesperado(
        QStringLiteral("nenhum mecanismo de autenticação em comum (o servidor oferece: %1)").arg(oferecidos));
}

std::optional<Falha> Ligacao::auth_plain(const QByteArray& utilizador, const QByteArray& senha)
{
    // RFC 4616: authorisation identity (empty), login, password.
    const QByteArrayView nulo("\0", 1);
    const Sigilo<QByteArray> credenciais(juntar_segredo({ nulo, utilizador, nulo, senha }));
    const Sigilo<QByteArray> base64(credenciais->toBase64());
    const Sigilo<QByteArray> linha(juntar_segredo({ "AUTH PLAIN ", *base64 }));
    auto resposta = comando(*linha);
    if (auto* falha = std::get_if<Falha>(&resposta)) {
        return *falha;
    }
    const Resposta& r = std::get<Resposta>(resposta);
    return r.codigo == 235 ? std::nullopt : std::optional(autenticacao_recusada(r));
}

std::optional<Falha> Ligacao::auth_login(const QByteArray& utilizador, const QByteArray& senha)
{
    const QByteArray nome = base64_ou_vazio(utilizador);
    const Sigilo<QByteArray> segredo(base64_ou_vazio(senha));
    const QByteArrayView passos[] = { "AUTH LOGIN", nome, *segredo };
    for (const QByteArrayView& passo : passos) {
        auto resposta = comando(passo);
        if (auto* falha = std::get_if<Falha>(&resposta)) {
            return *falha;
        }
        const Resposta& r = std::get<Resposta>(resposta);
        const int esperado = &passo == &passos[2] ? 235 : 334;
        if (r.codigo != esperado) {
            return autenticacao_recusada(r);
        }
    }
    return std::nullopt;
}

std::optional<Falha> Ligacao::mail_from(const QString& remetente, bool smtputf8)
{
    QByteArray linha = "MAIL FROM:<" + remetente.toUtf8() + '>';
    if (smtputf8) {
        linha += " SMTPUTF8 BODY=8BITMIME";
    }
    auto resposta = comando(linha);
    if (auto* falha = std::get_if<Falha>(&resposta)) {
        return *falha;
    }
    const Resposta& r = std::get<Resposta>(resposta);
    if (r.codigo == 250) {
        return std::nullopt;
    }
    return Falha { Categoria::Remetente, descrever(r) + QStringLiteral(" (") + remetente + u')', r.codigo, r.texto };
}

std::optional<Falha> Ligacao::rcpt_to(const QString& destinatario)
{
    auto resposta = comando("RCPT TO:<" + destinatario.toUtf8() + '>');
    if (auto* falha = std::get_if<Falha>(&resposta)) {
        return *falha;
    }
    const Resposta& r = std::get<Resposta>(resposta);
    if (r.codigo == 250 || r.codigo == 251) {
        return std::nullopt;
    }
    return Falha { Categoria::Destinatario, destinatario + QStringLiteral(": ") + descrever(r), r.codigo, r.texto };
}

std::optional<Falha> Ligacao::dados(const QByteArray& mensagem)
{
    auto resposta = comando("DATA");
    if (auto* falha = std::get_if<Falha>(&resposta)) {
        return *falha;
    }
    if (auto falha = esperar(std::get<Resposta>(resposta), 354, Categoria::Dados, {})) {
        return falha;
    }
    if (auto falha = escrever(preparar_dados(mensagem))) {
        return falha;
    }
    auto final = ler_resposta();
    if (auto* falha = std::get_if<Falha>(&final)) {
        return *falha;
    }
    return esperar(std::get<Resposta>(final), 250, Categoria::Dados, {});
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

std::optional<Falha> enviar_mensagem(
    Ligacao& ligacao, const QString& remetente, const QString& destinatario, const Mensagem& mensagem)
{
    if (auto falha = verificar_enderecos(remetente, destinatario)) {
        return falha;
    }
    const bool smtputf8 = !ascii(remetente) || !ascii(destinatario);
    if (smtputf8 && !ligacao.oferece("SMTPUTF8")) {
        return Falha { Categoria::NaoSuportado,
            QStringLiteral("o servidor não oferece SMTPUTF8, necessário para um endereço com caracteres não ASCII") };
    }
    if (auto falha = ligacao.mail_from(remetente, smtputf8)) {
        return falha;
    }
    if (auto falha = ligacao.rcpt_to(destinatario)) {
        return falha;
    }
    const bool utf8 = smtputf8 && !mensagem.dados_utf8.isEmpty();
    return ligacao.dados(utf8 ? mensagem.dados_utf8 : mensagem.dados);
}

namespace {

enum class Modo { Starttls, TlsImplicito };

ResultadoLigacao sessao(
    const QString& servidor, int porta, Modo modo, const QString& utilizador, const QString& senha, Mecanismo mecanismo)
{
    auto ligacao = std::make_unique<Ligacao>();
    auto passos = [&]() -> std::optional<Falha> {
        if (auto falha = ligacao->ligar(servidor, porta, modo == Modo::TlsImplicito)) {
            return falha;
        }
        if (auto falha = ligacao->saudacao()) {
            return falha;
        }
        if (auto falha = ligacao->ehlo()) {
            return falha;
        }
        if (modo == Modo::Starttls) {
            if (auto falha = ligacao->starttls()) {
                return falha;
            }
            // RFC 3207 4.2: what the server said before TLS is forgotten.
            if (auto falha = ligacao->ehlo()) {
                return falha;
            }
        }
        return ligacao->autenticar(utilizador, senha, mecanismo);
    };
    if (auto falha = passos()) {
        return *falha;
    }
    return ligacao;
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

} // namespace

ResultadoLigacao _smtp_connect_and_login(
    const QString& servidor, const QString& porta, const QString& utilizador, const QString& senha, Mecanismo mecanismo)
{
    const auto convertida = converter_porta(porta);
    if (const auto* falha = std::get_if<Falha>(&convertida)) {
        return *falha;
    }
    const int numero = std::get<int>(convertida);
    const Parametros& p = parametros();
    if (numero == p.porta_smtps) {
        return sessao(servidor, numero, Modo::TlsImplicito, utilizador, senha, mecanismo);
    }
    if (numero == p.porta_submissao) {
        return sessao(servidor, numero, Modo::Starttls, utilizador, senha, mecanismo);
    }
    // Unknown port: STARTTLS first; on any failure drop that connection without
    // QUIT and try implicit TLS. Port 0 means each attempt's standard port.
    auto tentativa_a
        = sessao(servidor, numero == 0 ? p.porta_smtp : numero, Modo::Starttls, utilizador, senha, mecanismo);
    if (std::holds_alternative<std::unique_ptr<Ligacao>>(tentativa_a)) {
        return tentativa_a;
    }
    return sessao(servidor, numero == 0 ? p.porta_smtps : numero, Modo::TlsImplicito, utilizador, senha, mecanismo);
}

std::optional<Falha> entregar(const QString& servidor, const QString& porta, const QString& utilizador,
    const QString& senha, const QString& remetente, const QString& destinatario, const Mensagem& mensagem,
    Mecanismo mecanismo)
{
    auto aberta = _smtp_connect_and_login(servidor, porta, utilizador, senha, mecanismo);
    if (auto* falha = std::get_if<Falha>(&aberta)) {
        return *falha;
    }
    Ligacao& ligacao = *std::get<std::unique_ptr<Ligacao>>(aberta);
    if (auto falha = enviar_mensagem(ligacao, remetente, destinatario, mensagem)) {
        return falha;
    }
    return ligacao.quit();
}

} // namespace talonix::smtp
