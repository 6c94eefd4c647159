/*
 * Parses an HTTP/1.1 answer from the bytes that have arrived so far. No state is kept between
 * calls: the caller hands over the whole buffer each time and reading begins again at its first
 * byte. The header block is cut at the empty line and reduced to a status code, a chunked flag and
 * a length, which decide how the end of the body is found. Incompleta asks for more bytes; once
 * the connection is closed, an answer still short becomes Invalida. Parsing works on views into
 * the caller's buffer, and the body is copied only when it is complete.
 */
#include "settings/oauth_http.h"

#include <QList>

#include <algorithm>
#include <optional>
#include <utility>

namespace talonix::oauth {
namespace {

// No chunk of a token answer comes near this; a larger size is a broken or
// hostile answer.
constexpr qint64 maior_bloco = 1 << 20;

RespostaHttp invalida() { return { RespostaHttp::Estado::Invalida, 0, {} }; }

// toLongLong alone would also take a sign, so "+5" converts but so_digitos refuses it. For empty
// text it is the other way round: so_digitos is true and certo is false. A value too large for 64
// bits leaves certo false as well.
std::optional<qint64> decimal(QByteArrayView texto)
{
    bool certo = false;
    const qint64 valor = texto.trimmed().toLongLong(&certo);
    const bool so_digitos
        = std::all_of(texto.trimmed().begin(), texto.trimmed().end(), [](char c) { return c >= '0' && c <= '9'; });
    return certo && so_digitos && valor >= 0 ? std::optional<qint64>(valor) : std::nullopt;
}

struct Cabecalhos {
    int codigo = 0;
    bool por_blocos = false;
    // nullopt when there was no Content-Length, which is not the same as a length of 0: the former
    // may mean a body that lasts until the connection closes.
    std::optional<qint64> tamanho;
};

// The status line and the fields this reader needs; nullopt when malformed.
std::optional<Cabecalhos> ler_cabecalhos(QByteArrayView cabeca)
{
    const qsizetype fim_estado = cabeca.indexOf("\r\n");
    const QByteArrayView estado = fim_estado < 0 ? cabeca : cabeca.first(fim_estado);
    // "HTTP/1.1 200 OK": the version, three digits, a reason that may be empty.
    if (estado.size() < 12 || !estado.startsWith("HTTP/1.") || estado[8] != ' '
        || (estado.size() > 12 && estado[12] != ' ')) {
        return std::nullopt;
    }
    // In "HTTP/1.1 200 OK" the space is at index 8 and the code at 9 to 11. decimal() trims, so
    // "20 " would come out as 20; the lower bound below refuses it.
    const auto codigo = decimal(estado.sliced(9, 3));
    if (!codigo || *codigo < 100 || *codigo > 599) {
        return std::nullopt;
    }
    Cabecalhos lidos;
    lidos.codigo = static_cast<int>(*codigo);
    qsizetype pos = fim_estado < 0 ? cabeca.size() : fim_estado + 2;
    while (pos < cabeca.size()) {
        qsizetype fim = cabeca.indexOf("\r\n", pos);
        // The caller cut the block before the empty line, so the last field has no line break of
        // its own.
        if (fim < 0) {
            fim = cabeca.size();
        }
        const QByteArrayView linha = cabeca.sliced(pos, fim - pos);
        pos = fim + 2;
        const qsizetype dois_pontos = linha.indexOf(':');
        if (dois_pontos <= 0) {
            return std::nullopt;
        }
        const QByteArray nome = linha.first(dois_pontos).toByteArray().toLower();
        const QByteArrayView valor = linha.sliced(dois_pontos + 1).trimmed();
        if (nome == "transfer-encoding") {
            // RFC 9112 6.1: chunked is the last coding when it is there at all.
            lidos.por_blocos = valor.toByteArray().toLower().endsWith("chunked");
        } else if (nome == "content-length") {
            const auto tamanho = decimal(valor);
            // A repeated length is accepted when the values agree; two different ones would leave
            // the end of the body in doubt.
            if (!tamanho || (lidos.tamanho && *lidos.tamanho != *tamanho)) {
                return std::nullopt;
            }
            lidos.tamanho = tamanho;
        }
    }
    return lidos;
}

// RFC 9112 7.1: measures the chunked body at the start of `dados` (how many
// bytes of data and of coding), then copies the data into one buffer of that
// size; Incompleta until the last chunk and the trailer have arrived.
RespostaHttp desfazer_blocos(QByteArrayView dados, int codigo)
{
    qint64 conteudo = 0;
    qsizetype pos = 0;
    QList<std::pair<qsizetype, qint64>> blocos;
    while (true) {
        const qsizetype fim_linha = dados.indexOf("\r\n", pos);
        if (fim_linha < 0) {
            return { RespostaHttp::Estado::Incompleta, codigo, {} };
        }
        QByteArrayView linha = dados.sliced(pos, fim_linha - pos);
        if (const qsizetype extensao = linha.indexOf(';'); extensao >= 0) {
            linha = linha.first(extensao);
        }
        linha = linha.trimmed();
        bool certo = false;
        const qint64 tamanho = linha.toLongLong(&certo, 16);
        // With base 16, toLongLong also takes a sign or a "0x" prefix, neither of which belongs in
        // a chunk size.
        const bool so_hex = !linha.isEmpty() && std::all_of(linha.begin(), linha.end(), [](char c) {
            return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        });
        if (!certo || !so_hex || tamanho < 0 || tamanho > maior_bloco) {
            return invalida();
        }
        pos = fim_linha + 2;
        if (tamanho == 0) {
            break;
        }
        // The 2 is the line break after the data. In "5\r\nhello\r\n0\r\n\r\n" the data starts at
        // 3, the check needs 7 more bytes, and the next size line starts at 10.
        if (dados.size() - pos < tamanho + 2) {
            return { RespostaHttp::Estado::Incompleta, codigo, {} };
        }
        if (dados.sliced(pos + tamanho, 2) != "\r\n") {
            return invalida();
        }
        blocos.append({ pos, tamanho });
        conteudo += tamanho;
        pos += tamanho + 2;
    }
    // Trailer fields, then the empty line.
    while (true) {
        const qsizetype fim_linha = dados.indexOf("\r\n", pos);
        if (fim_linha < 0) {
            return { RespostaHttp::Estado::Incompleta, codigo, {} };
        }
        // Without trailer fields the line break right after the "0" line is already the empty one,
        // so the loop ends on its first round.
        const bool vazia = fim_linha == pos;
        pos = fim_linha + 2;
        if (vazia) {
            break;
        }
    }
    RespostaHttp resposta { RespostaHttp::Estado::Completa, codigo, {} };
    resposta.corpo.reserve(conteudo);
    for (const auto& [inicio, tamanho] : blocos) {
        resposta.corpo.append(dados.sliced(inicio, tamanho));
    }
    return resposta;
}

} // namespace

RespostaHttp ler_resposta_http(QByteArrayView recebido, bool fechada)
{
    while (true) {
        const qsizetype fim_cabeca = recebido.indexOf("\r\n\r\n");
        if (fim_cabeca < 0) {
            return fechada ? invalida() : RespostaHttp {};
        }
        const auto cabecalhos = ler_cabecalhos(recebido.first(fim_cabeca));
        if (!cabecalhos) {
            return invalida();
        }
        const QByteArrayView corpo = recebido.sliced(fim_cabeca + 4);
        // An informational answer has no body, so the next status line starts right after its
        // empty line.
        if (cabecalhos->codigo < 200) {
            recebido = corpo;
            continue;
        }
        // Chunks are tested before the length because RFC 9112 6.3 lets Transfer-Encoding override
        // Content-Length.
        if (cabecalhos->por_blocos) {
            const RespostaHttp resposta = desfazer_blocos(corpo, cabecalhos->codigo);
            return fechada && resposta.estado == RespostaHttp::Estado::Incompleta ? invalida() : resposta;
        }
        if (cabecalhos->tamanho) {
            if (corpo.size() < *cabecalhos->tamanho) {
                return fechada ? invalida() : RespostaHttp {};
            }
            return { RespostaHttp::Estado::Completa, cabecalhos->codigo,
                corpo.first(static_cast<qsizetype>(*cabecalhos->tamanho)).toByteArray() };
        }
        // Neither a length nor chunks: the body ends with the connection.
        if (!fechada) {
            return {};
        }
        return { RespostaHttp::Estado::Completa, cabecalhos->codigo, corpo.toByteArray() };
    }
}

} // namespace talonix::oauth
