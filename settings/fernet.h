#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

// The Fernet token format, pure: a key, a message, an IV and a time in, a
// token out, and back. Which key to use, and where it is kept, is the key
// file's business (ficheiro_chave.h).
namespace talonix::fernet {

// Bytes of a key or a message: wiped before their memory goes back to the heap.
class Segredo {
public:
    explicit Segredo(std::size_t tamanho);
    Segredo(Segredo&& outro) noexcept;
    Segredo(const Segredo&) = delete;
    Segredo& operator=(const Segredo&) = delete;
    Segredo& operator=(Segredo&&) = delete;
    ~Segredo();

    unsigned char* dados() { return bytes_.data(); }
    const unsigned char* dados() const { return bytes_.data(); }
    std::size_t tamanho() const { return usados_; }
    // Keeps the first `n` bytes; the rest stays allocated until it is wiped.
    void reduzir(std::size_t n) { usados_ = n; }

private:
    std::vector<unsigned char> bytes_;
    std::size_t usados_;
};

// A key is 32 bytes: the signing key, then the encryption key.
inline constexpr std::size_t tamanho_chave = 32;
inline constexpr std::size_t tamanho_iv = 16;

// The key written as text: URL-safe base64 with "=" padding, 44 characters.
QByteArray texto_da_chave(const Segredo& chave);

// The key written in `texto`; nullopt unless it decodes to exactly 32 bytes.
// Characters outside the base64 alphabet (a line break after the key, for
// instance) are skipped.
std::optional<Segredo> chave_de_texto(QByteArrayView texto);

// The token of `mensagem` as ASCII text, made with the IV `iv` at `instante`
// (seconds since the epoch); empty when the IV is not 16 bytes or OpenSSL fails.
QByteArray cifrar(const Segredo& chave, QByteArrayView mensagem, QByteArrayView iv, std::uint64_t instante);

// The message inside `token`; nullopt when the token is malformed, altered or
// made under another key. The timestamp is not checked: tokens do not expire.
std::optional<Segredo> decifrar(const Segredo& chave, QByteArrayView token);

// The two above with the key given as its text, as the published Fernet
// vectors give it, and the message as plain bytes.

// The token of `mensagem`; empty when the key or the IV is not valid.
QByteArray gerar_token(QByteArrayView chave, QByteArrayView mensagem, QByteArrayView iv, std::uint64_t instante);

// The message inside `token`, which may be empty; nullopt when the key is not
// valid or the token is malformed, altered or made under another key.
std::optional<QByteArray> abrir_token(QByteArrayView chave, QByteArrayView token);

} // namespace talonix::fernet
