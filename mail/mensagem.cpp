#include "mail/mensagem.h"

#include "mail/mime.h"
#include "settings/chaves.h"
#include "settings/erro_sistema.h"

#include <QDateTime>
#include <QFileInfo>
#include <QLocale>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QUrl>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <initializer_list>
#include <utility>

namespace talonix {

using namespace Qt::Literals::StringLiterals;

namespace {

using Substituicoes = std::initializer_list<std::pair<QLatin1StringView, const QString&>>;

// Plain replacement, one placeholder after the other on the previous result, so
// a value holding a later placeholder has it filled too.
QString preencher(QString texto, Substituicoes substituicoes)
{
    for (const auto& [marcador, valor] : substituicoes) {
        texto.replace(marcador, valor);
    }
    return texto;
}

// A line break inside a header value would end the field and let the rest of the
// text (a template, a name read from a PDF) start header fields of its own; a
// NUL would end the C string the MIME builder takes, cutting the value short.
std::string linha_de_cabecalho(const QString& valor)
{
    static const QRegularExpression quebras(QStringLiteral("[\r\n\\x{0}]+"));
    return QString(valor).replace(quebras, QStringLiteral(" ")).toStdString();
}

// The body always ends with a line break, and every line break (LF, CR LF or a
// lone CR) goes as CR LF.
std::string corpo_crlf(const QString& corpo)
{
    static const QRegularExpression quebra(QStringLiteral("\r\n|\r|\n"));
    QString texto = QString(corpo).replace(quebra, QStringLiteral("\r\n"));
    if (!texto.endsWith(QLatin1StringView("\r\n"))) {
        texto += QLatin1StringView("\r\n");
    }
    return texto.toStdString();
}

// RFC 5322 3.3, with English names whatever the locale: "Tue, 05 Mar 2024
// 10:00:00 +0000".
QString data_do_cabecalho(const QDateTime& agora)
{
    const int minutos = agora.offsetFromUtc() / 60;
    return QLocale::c().toString(agora, u"ddd, dd MMM yyyy hh:mm:ss "_s)
        + QString::asprintf("%c%02d%02d", minutos < 0 ? '-' : '+', std::abs(minutos) / 60, std::abs(minutos) % 60);
}

// RFC 5322 3.6.4: an identifier no other message in the world has, from 128
// random bits on the sender's domain (in its ASCII form; "localhost" when the
// address has none that could stand there).
QString identificador(const QString& email_rem)
{
    const qsizetype arroba = email_rem.lastIndexOf(u'@');
    QString dominio = arroba < 0 ? QString() : QString::fromLatin1(QUrl::toAce(email_rem.mid(arroba + 1)));
    static const QRegularExpression nome_de_dominio(QStringLiteral("^[a-z0-9-]+(\\.[a-z0-9-]+)*$"));
    if (!nome_de_dominio.match(dominio).hasMatch()) {
        dominio = QStringLiteral("localhost");
    }
    std::array<quint32, 4> aleatorio {};
    QRandomGenerator::system()->fillRange(aleatorio.data(), aleatorio.size());
    const QByteArray bytes(reinterpret_cast<const char*>(aleatorio.data()), sizeof(aleatorio));
    return u'<' + QString::fromLatin1(bytes.toHex()) + u'@' + dominio + u'>';
}

bool tem_nao_ascii(const QString& texto)
{
    return std::any_of(texto.cbegin(), texto.cend(), [](QChar c) { return c.unicode() > 0x7F; });
}

} // namespace

MensagemComposta compor_mensagem(const Config& config, const QString& destinatario, const QString& anexo_pdf,
    const QString& mes, const QString& ano, const QString& nome_empresa, const QString& nome_func)
{
    const Leitura leitura = ler_ficheiro(anexo_pdf);
    if (leitura.erro) {
        return { std::nullopt, u"não foi possível ler o PDF: "_s + *leitura.erro };
    }
    const QByteArray& pdf = leitura.bytes;

    const QString email_rem = valor(config, chaves::email_remetente).trimmed();
    const QString assunto = preencher(valor(config, chaves::assunto),
        { { "{mes}"_L1, mes }, { "{ano}"_L1, ano }, { "{nome_empresa}"_L1, nome_empresa },
            { "{nome_func}"_L1, nome_func } });
    const QString corpo = preencher(valor(config, chaves::corpo),
        { { "{mes}"_L1, mes }, { "{MES}"_L1, mes }, { "{ano}"_L1, ano }, { "{ANO}"_L1, ano },
            { "{nome_empresa}"_L1, nome_empresa }, { "{nome_func}"_L1, nome_func } });

    const QString id_mensagem = identificador(email_rem);
    const mime::Conteudo conteudo {
        .nome_remetente = linha_de_cabecalho(valor(config, chaves::nome_remetente).trimmed()),
        .email_remetente = linha_de_cabecalho(email_rem),
        .destinatario = linha_de_cabecalho(destinatario),
        .assunto = linha_de_cabecalho(assunto),
        .nome_anexo = linha_de_cabecalho(QFileInfo(anexo_pdf).fileName()),
        .data = data_do_cabecalho(QDateTime::currentDateTime()).toStdString(),
        .id_mensagem = id_mensagem.toStdString(),
        .corpo = corpo_crlf(corpo),
        .anexo = std::string_view(pdf.constData(), static_cast<size_t>(pdf.size())),
    };
    // Raw UTF-8 header fields are only needed (and only allowed) when the
    // envelope itself needs SMTPUTF8.
    const bool com_utf8 = tem_nao_ascii(email_rem) || tem_nao_ascii(destinatario);
    mime::Montagem montagem = mime::montar(conteudo, com_utf8);

    Mensagem mensagem { QByteArray::fromStdString(montagem.ascii), {}, id_mensagem };
    if (montagem.utf8) {
        mensagem.dados_utf8 = QByteArray::fromStdString(*montagem.utf8);
    }
    return { std::move(mensagem), {} };
}

} // namespace talonix
