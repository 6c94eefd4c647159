// The SMTP protocol steps: each command, its reply, and what a refusal of it
// means for the delivery.
#include "mail/smtp_sessao.h"

#include "mail/sigilo.h"

#include <QDeadlineTimer>
#include <QHostInfo>

#include <algorithm>
#include <utility>

namespace talonix::smtp {

namespace {

Falha inesperado(const QString& detalhe) { return Falha { Categoria::Inesperado, detalhe }; }

QByteArray base64_ou_vazio(const QByteArray& valor)
{
    // RFC 4954 4: an empty response is sent as a single "=".
    return valor.isEmpty() ? QByteArrayLiteral("=") : valor.toBase64();
}

} // namespace

std::optional<Falha> Sessao::ligar(const QString& servidor, int porta, bool tls_implicito)
{
    return ligacao_.ligar(servidor, porta, tls_implicito);
}

std::variant<Resposta, Falha> Sessao::ler_resposta(Categoria invalida)
{
    LeitorResposta leitor;
    const QDeadlineTimer prazo(parametros().tempo_limite_ms);
    for (;;) {
        switch (leitor.consumir(buffer_)) {
        case LeitorResposta::Estado::Completa:
            return leitor.resposta();
        case LeitorResposta::Estado::Invalida:
            return Falha { invalida, leitor.erro() };
        case LeitorResposta::Estado::Incompleta:
            break;
        }
        if (auto falha = ligacao_.receber(buffer_, prazo)) {
            return *falha;
        }
    }
}

std::variant<Resposta, Falha> Sessao::comando(QByteArrayView linha)
{
    if (auto falha = ligacao_.escrever_linha(linha)) {
        return *falha;
    }
    return ler_resposta();
}

std::optional<Falha> Sessao::julgar(const std::variant<Resposta, Falha>& lida, const Esperado& esperado)
{
    if (const auto* falha = std::get_if<Falha>(&lida)) {
        return *falha;
    }
    const Resposta& resposta = std::get<Resposta>(lida);
    if (resposta.codigo == esperado.codigo || resposta.codigo == esperado.alternativo) {
        return std::nullopt;
    }
    QString detalhe = esperado.antes + descrever(resposta) + esperado.depois;
    // A refused login is reported in words even when the server gives none.
    if (esperado.categoria == Categoria::Autenticacao && resposta.texto.trimmed().isEmpty()) {
        detalhe += QStringLiteral(" (o servidor recusou a autenticação sem explicação)");
    }
    // The reply stays with the failure: a limit of the account can be named
    // in any refusal, the login's included.
    return Falha { esperado.categoria, detalhe, resposta.codigo, resposta.texto };
}

std::optional<Falha> Sessao::pedir(QByteArrayView linha, const Esperado& esperado)
{
    return julgar(comando(linha), esperado);
}

std::optional<Falha> Sessao::saudacao()
{
    // Something that is no SMTP reply at all (a web server, say) is a greeting
    // that is not 220 all the same.
    return julgar(ler_resposta(Categoria::Ligacao), { .codigo = 220, .categoria = Categoria::Ligacao });
}

std::optional<Falha> Sessao::ehlo()
{
    extensoes_.clear();
    mecanismos_.clear();
    const QByteArray nome = nome_ehlo(QHostInfo::localHostName(), ligacao_.endereco_local());
    auto resposta = comando("EHLO " + nome);
    if (auto* falha = std::get_if<Falha>(&resposta)) {
        return *falha;
    }
    const Resposta& r = std::get<Resposta>(resposta);
    if (r.codigo != 250) {
        return std::nullopt;
    }
    const QList<QByteArray> linhas = r.linhas();
    for (qsizetype i = 1; i < linhas.size(); ++i) {
        QList<QByteArray> palavras = linhas[i].simplified().toUpper().split(' ');
        QByteArray chave = palavras.takeFirst();
        // Older servers write "AUTH=LOGIN PLAIN".
        if (chave.startsWith("AUTH=")) {
            palavras.prepend(chave.mid(5));
            chave = "AUTH";
        }
        extensoes_.insert(chave);
        if (chave == "AUTH") {
            mecanismos_ += palavras;
        }
    }
    return std::nullopt;
}

std::optional<Falha> Sessao::starttls()
{
    if (!oferece("STARTTLS")) {
        return Falha { Categoria::NaoSuportado, QStringLiteral("o servidor não oferece STARTTLS") };
    }
    if (auto falha = pedir("STARTTLS", { .codigo = 220, .antes = QStringLiteral("STARTTLS recusado: ") })) {
        return falha;
    }
    // Nothing may come between the reply and the handshake. Bytes that did
    // were queued by the server or by someone on the path, to pass for the
    // replies to commands not yet sent (RFC 3207 6): the path is hostile.
    if (!buffer_.isEmpty() || ligacao_.bytes_por_ler()) {
        return inesperado(QStringLiteral("o servidor enviou dados antes do TLS"));
    }
    // RFC 3207 4.2: the extensions are learnt again.
    extensoes_.clear();
    mecanismos_.clear();
    return ligacao_.iniciar_tls();
}

std::optional<Falha> Sessao::autenticar(const QString& utilizador, const QString& senha, Mecanismo mecanismo)
{
    // Never a credential in clear, whatever path led here.
    if (!ligacao_.cifrada()) {
        return inesperado(QStringLiteral("a autenticação exige uma ligação cifrada"));
    }
    if (!oferece("AUTH")) {
        return Falha { Categoria::NaoSuportado, QStringLiteral("o servidor não oferece AUTH") };
    }
    if (mecanismo == Mecanismo::XOAuth2) {
        if (!mecanismos_.contains("XOAUTH2")) {
            return Falha { Categoria::NaoSuportado, QStringLiteral("o servidor não oferece AUTH XOAUTH2") };
        }
        const Sigilo<QByteArray> token(senha.toUtf8());
        return auth_xoauth2(utilizador.toUtf8(), *token);
    }
    // The mechanisms we speak, the one we prefer first.
    using Entrada = std::optional<Falha> (Sessao::*)(const QByteArray&, const QByteArray&);
    const std::pair<QByteArray, Entrada> conhecidos[] = {
        { QByteArrayLiteral("PLAIN"), &Sessao::auth_plain },
        { QByteArrayLiteral("LOGIN"), &Sessao::auth_login },
    };
    for (const auto& [nome, entrar] : conhecidos) {
        if (mecanismos_.contains(nome)) {
            const Sigilo<QByteArray> senha_utf8(senha.toUtf8());
            return (this->*entrar)(utilizador.toUtf8(), *senha_utf8);
        }
    }
    const QString oferecidos
        = mecanismos_.isEmpty() ? QStringLiteral("nenhum") : QString::fromLatin1(mecanismos_.join(' '));
    return inesperado(
        QStringLiteral("nenhum mecanismo de autenticação em comum (o servidor oferece: %1)").arg(oferecidos));
}

std::optional<Falha> Sessao::auth_plain(const QByteArray& utilizador, const QByteArray& senha)
{
    // RFC 4616: authorisation identity (empty), login, password; RFC 4954 4:
    // as the initial response, so the login takes one round trip.
    const QByteArrayView nulo("\0", 1);
    const Sigilo<QByteArray> credenciais(juntar_segredo({ nulo, utilizador, nulo, senha }));
    const Sigilo<QByteArray> base64(credenciais->toBase64());
    const Sigilo<QByteArray> linha(juntar_segredo({ "AUTH PLAIN ", *base64 }));
    return pedir(*linha, { .codigo = 235, .categoria = Categoria::Autenticacao });
}

std::optional<Falha> Sessao::auth_login(const QByteArray& utilizador, const QByteArray& senha)
{
    const QByteArray nome = base64_ou_vazio(utilizador);
    const Sigilo<QByteArray> segredo(base64_ou_vazio(senha));
    const QByteArrayView passos[] = { "AUTH LOGIN", nome, *segredo };
    for (const QByteArrayView& passo : passos) {
        const int esperado = &passo == &passos[2] ? 235 : 334;
        if (auto falha = pedir(passo, { .codigo = esperado, .categoria = Categoria::Autenticacao })) {
            return falha;
        }
    }
    return std::nullopt;
}

// AUTH XOAUTH2: the login of Microsoft 365 and Google accounts with an OAuth
// 2.0 access token instead of a password.
std::optional<Falha> Sessao::auth_xoauth2(const QByteArray& utilizador, const QByteArray& token)
{
    // The fields are separated by ^A: one inside a value would forge another field.
    if (utilizador.contains('\x01') || token.contains('\x01')) {
        return inesperado(QStringLiteral("o utilizador ou o token contém caracteres de controlo"));
    }
    const Sigilo<QByteArray> inicial(juntar_segredo({ "user=", utilizador, "\001auth=Bearer ", token, "\001\001" }));
    const Sigilo<QByteArray> base64(inicial->toBase64());
    const Sigilo<QByteArray> linha(juntar_segredo({ "AUTH XOAUTH2 ", *base64 }));
    auto resposta = comando(*linha);
    if (const auto* r = std::get_if<Resposta>(&resposta); r && r->codigo == 334) {
        // A refused token comes back as a 334 challenge holding a JSON error;
        // the client ends the exchange with an empty line, and the server's
        // final reply says what went wrong.
        resposta = comando(QByteArrayView());
    }
    return julgar(resposta, { .codigo = 235, .categoria = Categoria::Autenticacao });
}

std::optional<Falha> Sessao::envelope(const QString& remetente, const QString& destinatario, bool smtputf8)
{
    QByteArray mail_from = "MAIL FROM:<" + remetente.toUtf8() + '>';
    if (smtputf8) {
        mail_from += " SMTPUTF8 BODY=8BITMIME";
    }
    const Pedido pedidos[] = {
        { mail_from,
            { .codigo = 250, .categoria = Categoria::Remetente, .depois = QStringLiteral(" (%1)").arg(remetente) } },
        { "RCPT TO:<" + destinatario.toUtf8() + '>',
            { .codigo = 250,
                .alternativo = 251,
                .categoria = Categoria::Destinatario,
                .antes = destinatario + QStringLiteral(": ") } },
        { "DATA", { .codigo = 354, .categoria = Categoria::Dados } },
    };
    if (oferece("PIPELINING")) {
        return em_grupo(pedidos);
    }
    for (const Pedido& pedido : pedidos) {
        if (auto falha = pedir(pedido.linha, pedido.esperado)) {
            return falha;
        }
    }
    return std::nullopt;
}

std::optional<Falha> Sessao::em_grupo(std::span<const Pedido> pedidos)
{
    // RFC 2920 3.1: the group goes in one write and its replies come back in
    // order. The server reads every command of it whatever it said to the one
    // before, so every reply is read: the first refusal is the outcome (a
    // refused sender is reported as such, though RCPT then fails too).
    QByteArray grupo;
    for (const Pedido& pedido : pedidos) {
        grupo += pedido.linha + "\r\n";
    }
    if (auto falha = ligacao_.escrever(grupo)) {
        return falha;
    }
    std::optional<Falha> recusa;
    int ultimo_codigo = 0;
    for (const Pedido& pedido : pedidos) {
        const auto lida = ler_resposta();
        // Nothing can be read past a reply that broke off or made no sense.
        if (const auto* falha = std::get_if<Falha>(&lida)) {
            return recusa ? recusa : *falha;
        }
        if (!recusa) {
            recusa = julgar(lida, pedido.esperado);
        }
        ultimo_codigo = std::get<Resposta>(lida).codigo;
    }
    // RFC 2920 3.1: a DATA accepted after a refusal is answered with the
    // data's end alone, so not one byte of the payslip goes out with a
    // refused envelope. Its reply is awaited only so the server reads it
    // before the connection goes.
    if (recusa && ultimo_codigo == 354) {
        if (!ligacao_.escrever(".\r\n")) {
            ler_resposta();
        }
    }
    return recusa;
}

std::variant<Resposta, Falha> Sessao::dados(const QByteArray& mensagem)
{
    QByteArray dados = preparar_dados(mensagem);
    // RFC 2920 3.1: the message may open a group and QUIT may close it, so
    // the replies to both come back in one round trip.
    quit_enviado_ = oferece("PIPELINING");
    if (quit_enviado_) {
        dados += "QUIT\r\n";
    }
    if (auto falha = ligacao_.escrever(dados)) {
        return *falha;
    }
    auto lida = ler_resposta();
    if (auto falha = julgar(lida, { .codigo = 250, .categoria = Categoria::Dados })) {
        return *falha;
    }
    aceite_ = true;
    return lida;
}

std::optional<Falha> Sessao::quit()
{
    // Any answer completes QUIT, even one that is no valid reply: the message,
    // if there was one, is accepted by now. Only a connection that broke
    // before a single byte of it came, or a server that never answers, fails.
    // Bytes read before QUIT went out cannot be its answer. When it went with
    // the data, whatever follows the data's reply is its answer, and may have
    // come in the same read.
    if (quit_enviado_ && !buffer_.isEmpty()) {
        return std::nullopt;
    }
    const Parametros& p = parametros();
    const QDeadlineTimer prazo(aceite_ ? std::min(p.tempo_limite_ms, p.tempo_limite_quit_ms) : p.tempo_limite_ms);
    std::optional<Falha> falha;
    if (!quit_enviado_) {
        buffer_.clear();
        falha = ligacao_.escrever("QUIT\r\n", prazo);
    }
    if (!falha) {
        falha = ligacao_.receber(buffer_, prazo);
    }
    if (!falha) {
        return std::nullopt;
    }
    // Whether the server's close met QUIT on its way out or while its answer
    // was awaited is a matter of timing, not of what happened.
    return inesperado(QStringLiteral("QUIT: ")
        + (ligacao_.fechada() ? QStringLiteral("ligação fechada pelo servidor") : falha->detalhe));
}

} // namespace talonix::smtp
