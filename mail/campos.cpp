#include "mail/campos.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace talonix::mime {
namespace {

// RFC 2047 2: an encoded word holds at most 75 characters, and a line that
// holds one at most 76; every line here keeps to the latter.
constexpr std::size_t maximo_palavra = 75;
constexpr std::size_t maximo_linha = 76;
// RFC 5322 2.1.1: the most any line may hold.
constexpr std::size_t maximo_absoluto = 998;
constexpr std::string_view fim = "\r\n";
// "=?utf-8?q?" and "?=" around the encoded text.
constexpr std::size_t moldura = 12;

unsigned char byte(std::string_view s, std::size_t i) { return static_cast<unsigned char>(s[i]); }

// The length of the character at `i`: a whole UTF-8 sequence, or a single
// byte where the sequence is broken.
std::size_t caracter(std::string_view s, std::size_t i)
{
    const unsigned char c = byte(s, i);
    const std::size_t n = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 1;
    if (i + n > s.size()) {
        return 1;
    }
    for (std::size_t k = 1; k < n; ++k) {
        if ((byte(s, i + k) & 0xC0) != 0x80) {
            return 1;
        }
    }
    return n;
}

std::uint32_t ponto_de_codigo(std::string_view c)
{
    const std::uint32_t mascaras[] = { 0x7F, 0x1F, 0x0F, 0x07 };
    std::uint32_t u = byte(c, 0) & mascaras[c.size() - 1];
    for (std::size_t k = 1; k < c.size(); ++k) {
        u = u << 6 | (byte(c, k) & 0x3F);
    }
    return u;
}

// A character that can stand as it is in a header: printable ASCII, and in a
// UTF-8 header any well-formed character but the C1 controls and the line
// and paragraph separators, which some readers take for line ends.
bool visivel(std::string_view c, bool utf8)
{
    if (c.size() == 1) {
        return byte(c, 0) >= 0x20 && byte(c, 0) <= 0x7E;
    }
    const std::uint32_t u = ponto_de_codigo(c);
    const std::uint32_t menor[] = { 0, 0xA0, 0x800, 0x10000 };
    return utf8 && u >= menor[c.size() - 1] && u <= 0x10FFFF && (u < 0xD800 || u > 0xDFFF) && u != 0x2028
        && u != 0x2029;
}

// Text that every reader takes as it stands: visible characters only, and no
// "=?", which a reader may take for the start of an encoded word.
bool simples(std::string_view texto, bool utf8)
{
    if (texto.find("=?") != std::string_view::npos) {
        return false;
    }
    for (std::size_t i = 0; i < texto.size();) {
        const std::size_t n = caracter(texto, i);
        if (!visivel(texto.substr(i, n), utf8)) {
            return false;
        }
        i += n;
    }
    return true;
}

bool nas_pontas(std::string_view texto, char c) { return !texto.empty() && (texto.front() == c || texto.back() == c); }

char hexadecimal(unsigned v) { return "0123456789ABCDEF"[v & 0xF]; }

// RFC 2047 5(3): the characters a Q-encoded word may carry as they are in
// every place, a display name's included.
bool literal_q(unsigned char b)
{
    return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '!' || b == '*'
        || b == '+' || b == '-' || b == '/';
}

std::size_t tamanho_q(std::string_view bytes)
{
    std::size_t n = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        n += literal_q(byte(bytes, i)) || bytes[i] == ' ' ? 1 : 3;
    }
    return n;
}

std::string codificar_q(std::string_view bytes)
{
    std::string q;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const unsigned char b = byte(bytes, i);
        if (literal_q(b)) {
            q += static_cast<char>(b);
        } else if (b == ' ') {
            q += '_';
        } else {
            q += { '=', hexadecimal(b >> 4), hexadecimal(b) };
        }
    }
    return q;
}

// All of `texto` as Q-encoded words, each holding whole characters, the
// first at most `primeira` long. Readers join adjacent encoded words and drop
// the white space between them (RFC 2047 6.2), so the words give back the
// text exactly. Not B: some readers (GMime among them) decode a run of
// B-encoded words as one stream, which the padding inside it cuts short.
std::vector<std::string> palavras_codificadas(std::string_view texto, std::size_t primeira)
{
    const auto tamanho = [](std::string_view bytes) { return moldura + tamanho_q(bytes); };
    const auto codificar = [](std::string_view bytes) { return "=?utf-8?q?" + codificar_q(bytes) + "?="; };
    std::vector<std::string> palavras;
    std::size_t inicio = 0;
    std::size_t limite = primeira;
    for (std::size_t i = 0; i < texto.size();) {
        const std::size_t n = caracter(texto, i);
        if (i > inicio && tamanho(texto.substr(inicio, i + n - inicio)) > limite) {
            palavras.push_back(codificar(texto.substr(inicio, i - inicio)));
            inicio = i;
            limite = maximo_palavra;
        }
        i += n;
    }
    palavras.push_back(codificar(texto.substr(inicio)));
    return palavras;
}

// Pieces of `texto` that joined by single spaces give it back, cut at the
// first space of each run of spaces that more text follows: a fold there
// leaves no line ending in white space and none made only of it.
std::vector<std::string> em_pecas(std::string_view texto)
{
    std::vector<std::string> pecas;
    std::size_t inicio = 0;
    for (std::size_t i = 1; i < texto.size(); ++i) {
        if (texto[i] == ' ' && texto[i - 1] != ' ' && texto.find_first_not_of(' ', i) != std::string_view::npos) {
            pecas.emplace_back(texto.substr(inicio, i - inicio));
            inicio = i + 1;
        }
    }
    pecas.emplace_back(texto.substr(inicio));
    return pecas;
}

struct Dobrado {
    std::string valor;
    std::size_t maior_linha = 0;
};

// `pecas` after "Campo:", each after a space, which becomes CR LF and a space
// where the next piece would pass the line's limit. `coluna` is where the
// field's name ends.
Dobrado dobrar(std::size_t coluna, const std::vector<std::string>& pecas)
{
    Dobrado d;
    for (std::size_t k = 0; k < pecas.size(); ++k) {
        if (k > 0 && coluna + 1 + pecas[k].size() > maximo_linha) {
            d.valor += fim;
            coluna = 0;
        }
        d.valor += ' ';
        d.valor += pecas[k];
        coluna += 1 + pecas[k].size();
        d.maior_linha = std::max(d.maior_linha, coluna);
    }
    d.valor += fim;
    return d;
}

// The longest first encoded word of a field: on the line of "Campo: ".
std::size_t primeira_palavra(std::string_view campo) { return maximo_linha - campo.size() - 2; }

// RFC 5322 3.2.3: what an atom may hold (and, in a UTF-8 header, any
// non-ASCII character).
bool atomo(std::string_view palavra)
{
    constexpr std::string_view especiais = "!#$%&'*+-/=?^_`{|}~";
    return !palavra.empty() && std::all_of(palavra.begin(), palavra.end(), [&](char c) {
        const auto b = static_cast<unsigned char>(c);
        return b >= 0x80 || literal_q(b) || especiais.find(c) != std::string_view::npos;
    });
}

std::string citado(std::string_view texto)
{
    std::string c = "\"";
    for (const char ch : texto) {
        if (ch == '"' || ch == '\\') {
            c += '\\';
        }
        c += ch;
    }
    return c + '"';
}

// A display name in pieces. Python's email, unlike RFC 2047 6.2, keeps a
// space between adjacent encoded words of a display name; so only the words
// that need it are encoded (with the spaces between them), and every other
// run of words stands as atoms or in quotes, which all readers agree on.
std::vector<std::string> frase(std::string_view campo, std::string_view nome, bool utf8)
{
    enum class Tipo { Atomo, Citado, Codificado };
    struct Grupo {
        Tipo tipo;
        std::size_t inicio;
        std::size_t fim;
    };
    std::vector<Grupo> grupos;
    for (std::size_t inicio = 0; inicio <= nome.size();) {
        const std::size_t espaco = std::min(nome.find(' ', inicio), nome.size());
        const std::string_view palavra = nome.substr(inicio, espaco - inicio);
        const bool anterior_codificado = !grupos.empty() && grupos.back().tipo == Tipo::Codificado;
        // An empty word (between two spaces) goes with the words before it.
        Tipo tipo = palavra.empty()   ? (anterior_codificado ? Tipo::Codificado : Tipo::Citado)
            : !simples(palavra, utf8) ? Tipo::Codificado
            : atomo(palavra)          ? Tipo::Atomo
                                      : Tipo::Citado;
        const bool junta = !grupos.empty() && (grupos.back().tipo == Tipo::Codificado) == (tipo == Tipo::Codificado);
        if (junta) {
            // Words that stand as they are share one pair of quotes.
            if (tipo != grupos.back().tipo) {
                grupos.back().tipo = Tipo::Citado;
            }
            grupos.back().fim = espaco;
        } else {
            grupos.push_back({ tipo, inicio, espaco });
        }
        inicio = espaco + 1;
    }
    std::vector<std::string> pecas;
    for (const Grupo& g : grupos) {
        const std::string_view texto = nome.substr(g.inicio, g.fim - g.inicio);
        const std::vector<std::string> estas = g.tipo == Tipo::Codificado
            ? palavras_codificadas(texto, pecas.empty() ? primeira_palavra(campo) : maximo_palavra)
            : em_pecas(g.tipo == Tipo::Citado ? citado(texto) : std::string(texto));
        pecas.insert(pecas.end(), estas.begin(), estas.end());
    }
    return pecas;
}

// RFC 2231 7 and RFC 5987 3.2.1: what a parameter value may carry unescaped.
bool caracter_de_atributo(unsigned char b)
{
    constexpr std::string_view outros = "!#$&+-.^_`|~";
    return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9')
        || outros.find(static_cast<char>(b)) != std::string_view::npos;
}

std::string por_cento(std::string_view bytes)
{
    std::string p;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const unsigned char b = byte(bytes, i);
        if (caracter_de_atributo(b)) {
            p += static_cast<char>(b);
        } else {
            p += { '%', hexadecimal(b >> 4), hexadecimal(b) };
        }
    }
    return p;
}

} // namespace

std::string valor_texto(std::string_view campo, std::string_view texto, bool utf8)
{
    // Readers drop the white space that opens a value; an encoded word keeps it.
    if (simples(texto, utf8) && !nas_pontas(texto, ' ')) {
        Dobrado d = dobrar(campo.size() + 1, em_pecas(texto));
        if (d.maior_linha <= maximo_linha) {
            return std::move(d.valor);
        }
    }
    return dobrar(campo.size() + 1, palavras_codificadas(texto, primeira_palavra(campo))).valor;
}

std::string valor_caixa(std::string_view campo, std::string_view nome, std::string_view endereco, bool utf8)
{
    const std::string angulos = "<" + std::string(endereco) + ">";
    std::vector<std::string> pecas = frase(campo, nome, utf8);
    pecas.push_back(angulos);
    Dobrado d = dobrar(campo.size() + 1, pecas);
    if (d.maior_linha > maximo_absoluto) {
        // Only a name with a run of hundreds of characters without a space
        // comes here; encoded words can be cut anywhere.
        pecas = palavras_codificadas(nome, primeira_palavra(campo));
        pecas.push_back(angulos);
        d = dobrar(campo.size() + 1, pecas);
    }
    return std::move(d.valor);
}

std::string valor_anexo(std::string_view nome_ficheiro)
{
    constexpr std::string_view campo = "Content-Disposition";
    std::string valor = " attachment;";
    // Readers drop spaces at the ends of a quoted file name.
    if (simples(nome_ficheiro, false) && !nas_pontas(nome_ficheiro, ' ')) {
        const std::string parametro = "filename=" + citado(nome_ficheiro);
        if (campo.size() + 1 + valor.size() + 1 + parametro.size() <= maximo_linha) {
            return valor + ' ' + parametro + std::string(fim);
        }
        if (1 + parametro.size() <= maximo_linha) {
            return valor + std::string(fim) + ' ' + parametro + std::string(fim);
        }
    }
    // RFC 2231 3 and 4: percent-encoded UTF-8, in numbered sections that each
    // hold whole characters and fit on a line.
    std::vector<std::string> seccoes(1);
    const auto prefixo = [](std::size_t n) { return " filename*" + std::to_string(n) + (n == 0 ? "*=utf-8''" : "*="); };
    for (std::size_t i = 0; i < nome_ficheiro.size();) {
        const std::size_t n = caracter(nome_ficheiro, i);
        const std::string c = por_cento(nome_ficheiro.substr(i, n));
        if (!seccoes.back().empty()
            && prefixo(seccoes.size() - 1).size() + seccoes.back().size() + c.size() + 1 > maximo_linha) {
            seccoes.emplace_back();
        }
        seccoes.back() += c;
        i += n;
    }
    if (seccoes.size() == 1) {
        return valor + std::string(fim) + " filename*=utf-8''" + seccoes[0] + std::string(fim);
    }
    for (std::size_t n = 0; n < seccoes.size(); ++n) {
        valor += std::string(fim) + prefixo(n) + seccoes[n] + (n + 1 < seccoes.size() ? ";" : "");
    }
    return valor + std::string(fim);
}

} // namespace talonix::mime
