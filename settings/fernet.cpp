/*
 * Turns a 32-byte key, a message, an IV and a time into a signed, encrypted text token, and back.
 * cifrar lays out the binary token in one buffer, encrypts into it, signs what precedes the
 * signature and encodes the result as base64; decifrar undoes this in reverse, checking the
 * signature before it decrypts. Both take the signing key from the first half of the key and the
 * AES key from the second. gerar_token and abrir_token wrap them for keys given as text.
 */
#include "settings/fernet.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <climits>
#include <memory>
#include <string_view>
#include <utility>

namespace talonix::fernet {
namespace {

// Token layout: version, timestamp, IV, ciphertext (whole AES blocks), HMAC.
constexpr unsigned char versao = 0x80;
constexpr std::size_t tam_instante = 8;
constexpr std::size_t tam_bloco = 16;
constexpr std::size_t tam_hmac = 32;
// 1 + 8 + 16 = 25 bytes, the offset at which the ciphertext starts.
constexpr std::size_t tam_cabecalho = 1 + tam_instante + tamanho_iv;
constexpr std::size_t tam_meia_chave = tamanho_chave / 2;

// The order matters: a symbol's position is its 6-bit value, so "-" is 62 and "_" is 63.
constexpr std::string_view alfabeto = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

int valor_b64(char c)
{
    const auto pos = alfabeto.find(c);
    return pos == std::string_view::npos ? -1 : static_cast<int>(pos);
}

// URL-safe base64 with "=" padding. Characters outside the alphabet are
// skipped; what remains must be well formed.
std::optional<Segredo> decodificar(QByteArrayView texto)
{
    // One slot per input character is an upper bound, as padding and skipped characters store
    // nothing. The sextets spell out the secret, so they sit in a Segredo too.
    Segredo sextetos(static_cast<std::size_t>(texto.size()));
    std::size_t n = 0;
    std::size_t enchimento = 0;
    for (const char c : texto) {
        if (c == '=') {
            ++enchimento;
            continue;
        }
        const int v = valor_b64(c);
        if (v < 0) {
            continue;
        }
        // A line break after the padding never gets here: it was skipped above.
        if (enchimento > 0) {
            return std::nullopt; // data after the padding
        }
        sextetos.dados()[n++] = static_cast<unsigned char>(v);
    }
    // A single leftover symbol carries 6 bits, too few for a byte. A 32-byte key has 43 symbols
    // and one "=": 43 % 4 is 3, and 44 is a multiple of 4.
    if (n % 4 == 1 || enchimento > 2 || (n + enchimento) % 4 != 0) {
        return std::nullopt;
    }
    const std::size_t resto = n % 4;
    // Two leftover symbols give one byte and three give two: 43 symbols make 10 * 3 + 2 = 32
    // bytes.
    Segredo bytes(n / 4 * 3 + (resto == 0 ? 0 : resto - 1));
    std::size_t saida = 0;
    std::uint32_t acumulado = 0;
    int bits = 0;
    for (std::size_t i = 0; i < n; ++i) {
        acumulado = (acumulado << 6) | sextetos.dados()[i];
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            // The cast keeps the low eight bits, so older bits still in the accumulator do no
            // harm.
            bytes.dados()[saida++] = static_cast<unsigned char>(acumulado >> bits);
        }
    }
    return bytes;
}

QByteArray codificar(const unsigned char* dados, std::size_t tamanho)
{
    QByteArray texto;
    // The exact final length, 44 for a 32-byte key, so that appending does not reallocate and
    // leave partial copies of a key's text behind.
    texto.reserve(static_cast<qsizetype>((tamanho + 2) / 3 * 4));
    for (std::size_t i = 0; i < tamanho; i += 3) {
        const std::size_t k = std::min<std::size_t>(3, tamanho - i);
        std::uint32_t grupo = 0;
        for (std::size_t j = 0; j < 3; ++j) {
            grupo = (grupo << 8) | (j < k ? dados[i + j] : 0U);
        }
        for (std::size_t j = 0; j < 4; ++j) {
            // k input bytes give k + 1 symbols, then padding: one byte gives two symbols and "==".
            texto.append(j <= k ? alfabeto[(grupo >> (18 - 6 * j)) & 0x3F] : '=');
        }
    }
    return texto;
}

bool hmac(const Segredo& chave, const unsigned char* dados, std::size_t tamanho, unsigned char* saida)
{
    std::size_t escrito = 0;
    return EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, chave.dados(), tam_meia_chave, dados, tamanho, saida,
               tam_hmac, &escrito)
        && escrito == tam_hmac;
}

using ContextoCifra = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

const unsigned char* bytes_de(QByteArrayView vista) { return reinterpret_cast<const unsigned char*>(vista.data()); }

} // namespace

Segredo::Segredo(std::size_t tamanho)
    : bytes_(tamanho)
    , usados_(tamanho)
{
}

// The count is reset by hand: a defaulted move would copy it and leave `outro` claiming bytes its
// vector no longer has.
Segredo::Segredo(Segredo&& outro) noexcept
    : bytes_(std::move(outro.bytes_))
    , usados_(std::exchange(outro.usados_, 0))
{
}

// Wipes the whole vector, not just tamanho() bytes, so what reduzir() cut off goes too.
Segredo::~Segredo() { OPENSSL_cleanse(bytes_.data(), bytes_.size()); }

QByteArray texto_da_chave(const Segredo& chave) { return codificar(chave.dados(), chave.tamanho()); }

std::optional<Segredo> chave_de_texto(QByteArrayView texto)
{
    auto chave = decodificar(texto);
    if (!chave || chave->tamanho() != tamanho_chave) {
        return std::nullopt;
    }
    return chave;
}

QByteArray cifrar(const Segredo& chave, QByteArrayView mensagem, QByteArrayView iv, std::uint64_t instante)
{
    const auto tamanho = static_cast<std::size_t>(mensagem.size());
    // OpenSSL takes lengths as int, and padding can add a whole block to the message.
    if (static_cast<std::size_t>(iv.size()) != tamanho_iv || tamanho > INT_MAX - tam_bloco) {
        return {};
    }
    // Sized for the longest padding. A 20-byte message reserves 93 bytes but uses 25 + 32 + 32 =
    // 89, so only the used part is encoded below.
    std::vector<unsigned char> token(tam_cabecalho + tamanho + tam_bloco + tam_hmac);
    token[0] = versao;
    for (std::size_t i = 0; i < tam_instante; ++i) {
        // Most significant byte first: 258 ends in the bytes 1 and 2.
        token[1 + i] = static_cast<unsigned char>(instante >> (8 * (tam_instante - 1 - i)));
    }
    std::copy(bytes_de(iv), bytes_de(iv) + tamanho_iv, token.begin() + 1 + tam_instante);

    ContextoCifra ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    unsigned char* cifrado = token.data() + tam_cabecalho;
    int parte = 0;
    int fim = 0;
    if (!ctx || !EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, chave.dados() + tam_meia_chave, bytes_de(iv))
        || !EVP_EncryptUpdate(ctx.get(), cifrado, &parte, bytes_de(mensagem), static_cast<int>(tamanho))
        || !EVP_EncryptFinal_ex(ctx.get(), cifrado + parte, &fim)) {
        return {};
    }
    // The signature covers the version, time and IV as well as the ciphertext, and goes right
    // after them.
    const std::size_t assinado = tam_cabecalho + static_cast<std::size_t>(parte + fim);
    if (!hmac(chave, token.data(), assinado, token.data() + assinado)) {
        return {};
    }
    return codificar(token.data(), assinado + tam_hmac);
}

std::optional<Segredo> decifrar(const Segredo& chave, QByteArrayView texto)
{
    const auto token = decodificar(texto);
    // The length test comes first: it keeps the subtractions after it from wrapping and the
    // version byte within bounds. The shortest token is 73 bytes, since even an empty message is
    // padded to one block.
    if (!token || token->tamanho() < tam_cabecalho + tam_bloco + tam_hmac
        || (token->tamanho() - tam_cabecalho - tam_hmac) % tam_bloco != 0 || token->dados()[0] != versao
        || token->tamanho() - tam_cabecalho > INT_MAX) {
        return std::nullopt;
    }
    const std::size_t assinado = token->tamanho() - tam_hmac;
    std::array<unsigned char, tam_hmac> esperado {};
    // CRYPTO_memcmp takes the same time wherever the bytes differ, so timing does not tell how
    // much of a forged signature matched.
    if (!hmac(chave, token->dados(), assinado, esperado.data())
        || CRYPTO_memcmp(esperado.data(), token->dados() + assinado, tam_hmac) != 0) {
        return std::nullopt;
    }

    const unsigned char* iv = token->dados() + 1 + tam_instante;
    const std::size_t tam_cifrado = assinado - tam_cabecalho;
    Segredo mensagem(tam_cifrado);
    ContextoCifra ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    int parte = 0;
    int fim = 0;
    if (!ctx || !EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, chave.dados() + tam_meia_chave, iv)
        || !EVP_DecryptUpdate(
            ctx.get(), mensagem.dados(), &parte, token->dados() + tam_cabecalho, static_cast<int>(tam_cifrado))
        || !EVP_DecryptFinal_ex(ctx.get(), mensagem.dados() + parte, &fim)) {
        return std::nullopt; // bad PKCS#7 padding
    }
    // Drops the padding: 32 bytes of ciphertext from a 20-byte message come back as 16 + 4. An
    // empty message gives size 0, still a value and not nullopt.
    mensagem.reduzir(static_cast<std::size_t>(parte + fim));
    return mensagem;
}

QByteArray gerar_token(QByteArrayView chave, QByteArrayView mensagem, QByteArrayView iv, std::uint64_t instante)
{
    const auto segredo = chave_de_texto(chave);
    if (!segredo) {
        return {};
    }
    return cifrar(*segredo, mensagem, iv, instante);
}

std::optional<QByteArray> abrir_token(QByteArrayView chave, QByteArrayView token)
{
    const auto segredo = chave_de_texto(chave);
    if (!segredo) {
        return std::nullopt;
    }
    const auto mensagem = decifrar(*segredo, token);
    if (!mensagem) {
        return std::nullopt;
    }
    // A copy is needed, as `mensagem` is wiped on return.
    return QByteArray(reinterpret_cast<const char*>(mensagem->dados()), static_cast<qsizetype>(mensagem->tamanho()));
}

} // namespace talonix::fernet
