// The pure parts of the SMTP dialogue: reply parsing, outcome texts, data
// transparency and the EHLO name.
#include "mail/smtp.h"

#include <QHostAddress>
#include <QStringDecoder>

#include <cctype>

namespace talonix::smtp {

Parametros& parametros()
{
    static Parametros valores;
    return valores;
}

QString texto_da_falha(const Falha& falha)
{
    return QString::fromUtf8(prefixos_falha[static_cast<std::size_t>(falha.categoria)]) + falha.detalhe;
}

QList<QByteArray> Resposta::linhas() const { return texto.split('\n'); }

QString texto_da_resposta(const Resposta& resposta)
{
    // Invalid sequences become NUL and are then dropped, as a server's text is
    // not ours to repair.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInvalidToNull);
    QString texto = utf8(resposta.texto);
    return texto.remove(QChar(u'\0'));
}

QString descrever(const Resposta& resposta)
{
    const QString texto = texto_da_resposta(resposta);
    const QString codigo = QString::number(resposta.codigo);
    return texto.isEmpty() ? codigo : codigo + u' ' + texto;
}

LeitorResposta::Estado LeitorResposta::consumir(QByteArray& buffer)
{
    for (;;) {
        const qsizetype fim = buffer.indexOf('\n');
        if (fim < 0) {
            // A CR at the end may be the first half of the line end: counted
            // here, a line at the cap would pass or fail by where a read ended.
            if (buffer.size() - (buffer.endsWith('\r') ? 1 : 0) > maximo_linha) {
                erro_ = QStringLiteral("linha de resposta demasiado longa");
                return Estado::Invalida;
            }
            return Estado::Incompleta;
        }
        QByteArray atual = buffer.left(fim);
        buffer.remove(0, fim + 1);
        const Estado estado = linha(std::move(atual));
        if (estado != Estado::Incompleta) {
            return estado;
        }
    }
}

LeitorResposta::Estado LeitorResposta::linha(QByteArray linha)
{
    if (linha.endsWith('\r')) {
        linha.chop(1);
    }
    if (linha.size() > maximo_linha) {
        erro_ = QStringLiteral("linha de resposta demasiado longa");
        return Estado::Invalida;
    }
    if (++linhas_ > maximo_linhas) {
        erro_ = QStringLiteral("resposta com demasiadas linhas");
        return Estado::Invalida;
    }
    // RFC 5321 4.2: three digits, then a space, a hyphen (more lines follow) or
    // the end of the line.
    const bool digitos = linha.size() >= 3 && std::isdigit(static_cast<unsigned char>(linha[0]))
        && std::isdigit(static_cast<unsigned char>(linha[1])) && std::isdigit(static_cast<unsigned char>(linha[2]));
    const char separador = linha.size() > 3 ? linha[3] : ' ';
    if (!digitos || (separador != ' ' && separador != '-')) {
        erro_ = QStringLiteral("resposta inválida do servidor: ") + QString::fromLatin1(linha.left(80));
        return Estado::Invalida;
    }
    const int codigo = linha.left(3).toInt();
    if (linhas_ > 1 && codigo != resposta_.codigo) {
        erro_ = QStringLiteral("resposta com códigos diferentes (%1 e %2)").arg(resposta_.codigo).arg(codigo);
        return Estado::Invalida;
    }
    if (linhas_ > 1) {
        resposta_.texto += '\n';
    }
    resposta_.codigo = codigo;
    resposta_.texto += linha.mid(4);
    return separador == '-' ? Estado::Incompleta : Estado::Completa;
}

QByteArray preparar_dados(const QByteArray& mensagem)
{
    QByteArray dados;
    dados.reserve(mensagem.size() + mensagem.size() / 64 + 8);
    bool inicio_de_linha = true;
    for (qsizetype i = 0; i < mensagem.size(); ++i) {
        const char c = mensagem[i];
        if (c == '\r' || c == '\n') {
            // A lone CR or LF is a line end too: the wire knows only CR LF.
            if (c == '\r' && i + 1 < mensagem.size() && mensagem[i + 1] == '\n') {
                ++i;
            }
            dados += "\r\n";
            inicio_de_linha = true;
            continue;
        }
        // RFC 5321 4.5.2: a line that starts with a dot gets one more, so no
        // line of the message can end the data early.
        if (inicio_de_linha && c == '.') {
            dados += '.';
        }
        dados += c;
        inicio_de_linha = false;
    }
    if (!inicio_de_linha) {
        dados += "\r\n";
    }
    dados += ".\r\n";
    return dados;
}

namespace {

// RFC 1035 2.3.1 and RFC 1123 2.1: letters, digits and inner hyphens,
// labels of 1 to 63 characters, 253 in all.
bool nome_de_dominio_valido(QString nome)
{
    if (nome.endsWith(u'.')) {
        nome.chop(1);
    }
    if (nome.isEmpty() || nome.size() > 253) {
        return false;
    }
    for (const QStringView rotulo : QStringView(nome).split(u'.')) {
        if (rotulo.isEmpty() || rotulo.size() > 63 || rotulo.startsWith(u'-') || rotulo.endsWith(u'-')) {
            return false;
        }
        for (const QChar c : rotulo) {
            const char16_t u = c.unicode();
            const bool permitido
                = (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') || u == u'-';
            if (!permitido) {
                return false;
            }
        }
    }
    return true;
}

} // namespace

QByteArray nome_ehlo(const QString& nome_maquina, const QString& endereco_local)
{
    if (nome_de_dominio_valido(nome_maquina)) {
        return nome_maquina.toLatin1();
    }
    // RFC 5321 4.1.3: address literals. A zone ("%eth0") names one of our
    // interfaces and has no place in the literal.
    QHostAddress endereco(endereco_local);
    endereco.setScopeId(QString());
    bool ipv4 = false;
    const quint32 v4 = endereco.toIPv4Address(&ipv4);
    if (ipv4) {
        return '[' + QHostAddress(v4).toString().toLatin1() + ']';
    }
    return "[IPv6:" + endereco.toString().toLatin1() + ']';
}

} // namespace talonix::smtp
