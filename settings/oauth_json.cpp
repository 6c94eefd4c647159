/*
 * Reads one JSON object in a single forward walk by recursive descent, with pos_ as the position
 * that the parsing methods share and advance. objeto() gathers the outer members, and valor()
 * picks a reader by the first character; nested objects and arrays go through aninhado(), which
 * calls valor() again one level deeper and drops what it reads. A failure does not rewind pos_: it
 * travels up as false or nullopt and ends the whole parse. The lookup functions then work on the
 * finished list, without the text.
 */
#include "settings/oauth_json.h"

#include <charconv>

namespace talonix::oauth {
namespace {

// Deeper nesting than any token answer has is refused, so that no input can
// exhaust the stack.
constexpr int profundidade_maxima = 32;

// Serves for one call of objeto(), since pos_ is not set back. It holds a view and not the bytes,
// so the text must stay alive and unchanged while it reads.
class Leitor {
public:
    explicit Leitor(QByteArrayView texto)
        : texto_(texto)
    {
    }

    std::optional<QList<MembroJson>> objeto()
    {
        QList<MembroJson> membros;
        espacos();
        if (!consumir('{')) {
            return std::nullopt;
        }
        espacos();
        // "{}" is handled apart because the loop demands a member on each round. For the same
        // reason a comma must be followed by another name, and {"a":1,} is refused.
        if (!consumir('}')) {
            do {
                MembroJson membro;
                espacos();
                auto nome = texto();
                espacos();
                if (!nome || !consumir(':')) {
                    return std::nullopt;
                }
                membro.nome = std::move(*nome);
                espacos();
                if (!valor(membro, 1)) {
                    return std::nullopt;
                }
                membros.append(std::move(membro));
                espacos();
            } while (consumir(','));
            if (!consumir('}')) {
                return std::nullopt;
            }
        }
        espacos();
        // Blanks may follow the object, but anything else after it makes the whole text invalid.
        if (pos_ != texto_.size()) {
            return std::nullopt;
        }
        return membros;
    }

private:
    bool fim() const { return pos_ >= texto_.size(); }
    // Gives '\0' at the end so that callers can compare without testing bounds first. A zero byte
    // in the text looks the same, which is why consumir() also asks fim().
    char atual() const { return fim() ? '\0' : texto_[pos_]; }

    bool consumir(char c)
    {
        if (atual() != c || fim()) {
            return false;
        }
        ++pos_;
        return true;
    }

    // Moves pos_ only when the whole word matches. It does not look at what follows: in "truex"
    // the word is taken, and the caller then fails on the "x" where it wants a comma or a closing
    // bracket.
    bool consumir(QByteArrayView palavra)
    {
        if (!texto_.sliced(pos_).startsWith(palavra)) {
            return false;
        }
        pos_ += palavra.size();
        return true;
    }

    void espacos()
    {
        while (!fim() && (atual() == ' ' || atual() == '\t' || atual() == '\n' || atual() == '\r')) {
            ++pos_;
        }
    }

    // Keeps a string or a number in `membro`; anything else is only checked.
    bool valor(MembroJson& membro, int profundidade)
    {
        switch (atual()) {
        case '"': {
            auto lido = texto();
            if (lido) {
                membro.valor = std::move(*lido);
            }
            return lido.has_value();
        }
        case '{':
        case '[':
            return aninhado(profundidade);
        case 't':
            return consumir(QByteArrayView("true"));
        case 'f':
            return consumir(QByteArrayView("false"));
        case 'n':
            return consumir(QByteArrayView("null"));
        default: {
            // The end of the text arrives here too, as '\0', and fails for want of a digit.
            const auto lido = numero();
            if (lido) {
                membro.valor = *lido;
            }
            return lido.has_value();
        }
        }
    }

    bool aninhado(int profundidade)
    {
        // Values of the outer object come in at depth 1, so containers at depths 1 to 31 are read
        // and one at 32 is refused: 32 levels with the outer object counted.
        if (profundidade >= profundidade_maxima) {
            return false;
        }
        const char fecho = atual() == '{' ? '}' : ']';
        const bool objeto = fecho == '}';
        ++pos_;
        espacos();
        if (consumir(fecho)) {
            return true;
        }
        do {
            MembroJson ignorado;
            espacos();
            if (objeto) {
                if (!texto()) {
                    return false;
                }
                espacos();
                if (!consumir(':')) {
                    return false;
                }
                espacos();
            }
            if (!valor(ignorado, profundidade + 1)) {
                return false;
            }
            espacos();
        } while (consumir(','));
        return consumir(fecho);
    }

    std::optional<double> numero()
    {
        const qsizetype inicio = pos_;
        consumir('-');
        // After a leading zero no further digit is taken. "012" therefore ends at the "0", and the
        // caller refuses the "12" that is left.
        if (consumir('0')) {
        } else if (!digitos()) {
            return std::nullopt;
        }
        if (consumir('.') && !digitos()) {
            return std::nullopt;
        }
        if (atual() == 'e' || atual() == 'E') {
            ++pos_;
            if (!consumir('+')) {
                consumir('-');
            }
            if (!digitos()) {
                return std::nullopt;
            }
        }
        double valor_lido = 0;
        const char* de = texto_.data() + inicio;
        const char* ate = texto_.data() + pos_;
        // The steps above have already held the text to JSON's grammar, so from_chars must stop
        // exactly at the end of it. A number such as 1e999 is valid JSON but does not fit a
        // double; the standard has from_chars leave its target alone then, and the member gets 0.
        const auto [fim_lido, erro] = std::from_chars(de, ate, valor_lido);
        if (fim_lido != ate || (erro != std::errc() && erro != std::errc::result_out_of_range)) {
            return std::nullopt;
        }
        return valor_lido;
    }

    bool digitos()
    {
        const qsizetype inicio = pos_;
        while (!fim() && atual() >= '0' && atual() <= '9') {
            ++pos_;
        }
        return pos_ > inicio;
    }

    static int hexadecimal(char c)
    {
        if (c >= '0' && c <= '9') {
            return c - '0';
        }
        if (c >= 'a' && c <= 'f') {
            return c - 'a' + 10;
        }
        if (c >= 'A' && c <= 'F') {
            return c - 'A' + 10;
        }
        return -1;
    }

    // The UTF-16 unit of a \uXXXX at `i`, or -1.
    int unidade(qsizetype i) const
    {
        if (i + 4 > texto_.size()) {
            return -1;
        }
        int valor_lido = 0;
        for (qsizetype j = i; j < i + 4; ++j) {
            const int h = hexadecimal(texto_[j]);
            if (h < 0) {
                return -1;
            }
            // For "00e9" the value goes 0, 0, 14, 14 * 16 + 9 = 233, which is U+00E9.
            valor_lido = valor_lido * 16 + h;
        }
        return valor_lido;
    }

    // One character of a string at `i`: how many bytes of the text it takes,
    // and its UTF-16 units (one or two); 0 bytes when it is not valid.
    struct Caracter {
        qsizetype bytes = 0;
        char16_t unidades[2] = {};
        int quantas = 0;
    };

    // texto() calls this twice for each character, once to measure and once to decode, so the
    // result must depend on nothing but the text and `i`. The caller makes sure that `i` is inside
    // the text.
    Caracter caracter(qsizetype i) const
    {
        Caracter c;
        const auto byte = static_cast<unsigned char>(texto_[i]);
        if (byte == '\\') {
            if (i + 1 >= texto_.size()) {
                return c;
            }
            const char escape = texto_[i + 1];
            // The two tables run in parallel: "n" is at index 5 of the first, and index 5 of the
            // second is the line feed.
            const char* simples = "\"\\/bfnrt";
            const char16_t valores[] = { u'"', u'\\', u'/', u'\b', u'\f', u'\n', u'\r', u'\t' };
            for (int k = 0; simples[k] != '\0'; ++k) {
                if (escape == simples[k]) {
                    return { 2, { valores[k] }, 1 };
                }
            }
            if (escape != 'u') {
                return c;
            }
            const int u = unidade(i + 2);
            if (u < 0) {
                return c;
            }
            // A surrogate pair written as two escapes is one character.
            if (u >= 0xD800 && u < 0xDC00 && i + 7 < texto_.size() && texto_[i + 6] == '\\' && texto_[i + 7] == 'u') {
                // The second escape starts at i + 6, so its digits start at i + 8 and the pair
                // takes 12 bytes. When they give no low surrogate, only the first escape is taken
                // and the second is read on its own.
                const int baixo = unidade(i + 8);
                if (baixo >= 0xDC00 && baixo < 0xE000) {
                    return { 12, { char16_t(u), char16_t(baixo) }, 2 };
                }
            }
            return { 6, { char16_t(u) }, 1 };
        }
        // A raw control character is not valid JSON, but Qt's parser took it,
        // and a server may rely on that.
        if (byte < 0x80) {
            return { 1, { char16_t(byte) }, 1 };
        }
        // UTF-8 (RFC 3629): no overlong forms, no surrogates, nothing past U+10FFFF.
        const int n = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC2 ? 2 : 0;
        // A first byte from 0x80 to 0xC1 has n == 0: it is a continuation byte or could only start
        // an overlong form. Above 0xF4 the character would lie past U+10FFFF.
        if (n == 0 || byte > 0xF4 || i + n > texto_.size()) {
            return c;
        }
        // The shift leaves the data bits of the first byte: 0x1F for two bytes, 0x0F for three,
        // 0x07 for four. For C3 A9 that is 3, then 3 * 64 + 41 = 233.
        char32_t ponto = byte & (0x7F >> n);
        for (int k = 1; k < n; ++k) {
            const auto seguinte = static_cast<unsigned char>(texto_[i + k]);
            if ((seguinte & 0xC0) != 0x80) {
                return c;
            }
            ponto = (ponto << 6) | (seguinte & 0x3F);
        }
        // Indexed by n: the lowest character that needs that many bytes. E0 80 80 decodes to 0,
        // below 0x800, and is refused as overlong.
        const char32_t minimo[] = { 0, 0, 0x80, 0x800, 0x10000 };
        if (ponto < minimo[n] || ponto > 0x10FFFF || (ponto >= 0xD800 && ponto < 0xE000)) {
            return c;
        }
        if (ponto < 0x10000) {
            return { n, { char16_t(ponto) }, 1 };
        }
        // U+1F600 becomes 0xF600 here; its upper ten bits, 0x3D, give D83D and its lower ten,
        // 0x200, give DE00.
        ponto -= 0x10000;
        return { n, { char16_t(0xD800 + (ponto >> 10)), char16_t(0xDC00 + (ponto & 0x3FF)) }, 2 };
    }

    // A string, measured first and then decoded into a QString of that size.
    std::optional<QString> texto()
    {
        if (!consumir('"')) {
            return std::nullopt;
        }
        qsizetype unidades = 0;
        qsizetype i = pos_;
        // An escaped quote does not end the string, because caracter() takes the backslash and the
        // quote together.
        while (i < texto_.size() && texto_[i] != '"') {
            const Caracter c = caracter(i);
            if (c.bytes == 0) {
                return std::nullopt;
            }
            unidades += c.quantas;
            i += c.bytes;
        }
        if (i >= texto_.size()) {
            return std::nullopt;
        }
        // The buffer starts with undefined content, so the second pass must write exactly the
        // number of units the first one counted. It needs no error check: the same bytes have just
        // passed.
        QString lido(unidades, Qt::Uninitialized);
        char16_t* destino = reinterpret_cast<char16_t*>(lido.data());
        while (pos_ < i) {
            const Caracter c = caracter(pos_);
            for (int k = 0; k < c.quantas; ++k) {
                *destino++ = c.unidades[k];
            }
            pos_ += c.bytes;
        }
        ++pos_;
        return lido;
    }

    QByteArrayView texto_;
    qsizetype pos_ = 0;
};

} // namespace

std::optional<QList<MembroJson>> ler_objeto_json(QByteArrayView texto) { return Leitor(texto).objeto(); }

// Searching from the end makes the last of several equal names win. The pointer goes into
// `membros` and holds only while that list is neither changed nor destroyed.
const MembroJson* membro_json(const QList<MembroJson>& membros, QStringView nome)
{
    for (auto i = membros.crbegin(); i != membros.crend(); ++i) {
        if (i->nome == nome) {
            return &*i;
        }
    }
    return nullptr;
}

// A missing member, a number and an empty string all come back as an empty text. A string that is
// found shares its characters with the list, which matters to whoever wipes either of them.
QString texto_json(const QList<MembroJson>& membros, QStringView nome)
{
    const MembroJson* membro = membro_json(membros, nome);
    const auto* valor = membro ? std::get_if<QString>(&membro->valor) : nullptr;
    return valor ? *valor : QString();
}

} // namespace talonix::oauth
