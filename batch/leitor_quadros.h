#pragma once

#include <QByteArray>
#include <QtEndian>

// How the program and its PDF reader (talonix-leitor) speak, over the reader's
// standard input and output: frames of one type byte, a length of four bytes
// (little-endian) and that many bytes, so that any bytes in a page's text pass
// unharmed. The program sends Pedido with the file's absolute path in UTF-8.
// The reader answers Ilegivel when it cannot open the document; otherwise
// Aberto with the page count (four bytes), one Pagina per page in order (its
// text in UTF-8; empty for a page without text) and Fim, or Ilegivel in place
// of the page that it cannot read. Then it waits for the next request, and it
// ends when its input does.
namespace talonix::leitor {

enum class Tipo : char {
    Pedido = 'L',
    Aberto = 'A',
    Pagina = 'P',
    Fim = 'F',
    Ilegivel = 'I',
};

inline constexpr qsizetype cabecalho = 5;
// No path or page's text is longer; a longer length is a broken stream.
inline constexpr quint32 maximo = 64u << 20;

inline QByteArray numero(quint32 n)
{
    QByteArray bytes(4, '\0');
    qToLittleEndian(n, bytes.data());
    return bytes;
}

inline quint32 ler_numero(const char* bytes) { return qFromLittleEndian<quint32>(bytes); }

inline QByteArray quadro(Tipo tipo, const QByteArray& dados)
{
    return char(tipo) + numero(quint32(dados.size())) + dados;
}

struct Quadro {
    Tipo tipo = Tipo::Fim;
    QByteArray dados;
};

enum class Leitura { Incompleto, Pronto, Invalido };

// Takes the first frame off the front of `entrada` into `quadro` once all of it
// has arrived. A length above `maximo` makes the stream Invalido; the type is
// the caller's to check.
inline Leitura tirar(QByteArray& entrada, Quadro& quadro)
{
    if (entrada.size() < cabecalho) {
        return Leitura::Incompleto;
    }
    const quint32 tamanho = ler_numero(entrada.constData() + 1);
    if (tamanho > maximo) {
        return Leitura::Invalido;
    }
    if (entrada.size() - cabecalho < qsizetype(tamanho)) {
        return Leitura::Incompleto;
    }
    quadro.tipo = Tipo(entrada.at(0));
    quadro.dados = entrada.mid(cabecalho, tamanho);
    entrada.remove(0, cabecalho + tamanho);
    return Leitura::Pronto;
}

} // namespace talonix::leitor
