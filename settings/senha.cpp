#include "settings/senha.h"

#include "settings/erro_sistema.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#ifdef Q_OS_WIN
#include <io.h>
#else
#include <unistd.h>
#endif

namespace talonix {
namespace {

// Token layout: version, timestamp, IV, ciphertext (whole AES blocks), HMAC.
constexpr unsigned char versao = 0x80;
constexpr std::size_t tam_instante = 8;
constexpr std::size_t tam_iv = 16;
constexpr std::size_t tam_bloco = 16;
constexpr std::size_t tam_hmac = 32;
constexpr std::size_t tam_cabecalho = 1 + tam_instante + tam_iv;
constexpr std::size_t tam_chave = 32; // signing key, then encryption key
constexpr std::size_t tam_meia_chave = tam_chave / 2;

constexpr std::string_view alfabeto = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Bytes of a key or a password: wiped before their memory goes back to the heap.
class Segredo {
public:
    explicit Segredo(std::size_t tamanho)
        : bytes_(tamanho)
        , usados_(tamanho)
    {
    }
    Segredo(Segredo&& outro) noexcept
        : bytes_(std::move(outro.bytes_))
        , usados_(std::exchange(outro.usados_, 0))
    {
    }
    Segredo(const Segredo&) = delete;
    Segredo& operator=(const Segredo&) = delete;
    Segredo& operator=(Segredo&&) = delete;
    ~Segredo() { OPENSSL_cleanse(bytes_.data(), bytes_.size()); }

    unsigned char* dados() { return bytes_.data(); }
    const unsigned char* dados() const { return bytes_.data(); }
    std::size_t tamanho() const { return usados_; }
    // Keeps the first `n` bytes; the rest stays allocated until it is wiped.
    void reduzir(std::size_t n) { usados_ = n; }

private:
    std::vector<unsigned char> bytes_;
    std::size_t usados_;
};

void apagar(QByteArray& bytes) { OPENSSL_cleanse(bytes.data(), static_cast<std::size_t>(bytes.size())); }

int valor_b64(char c)
{
    const auto pos = alfabeto.find(c);
    return pos == std::string_view::npos ? -1 : static_cast<int>(pos);
}

// URL-safe base64 with "=" padding. Characters outside the alphabet (a line
// break after a key, for instance) are skipped; what remains must be well formed.
std::optional<Segredo> decodificar(QByteArrayView texto)
{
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
        if (enchimento > 0) {
            return std::nullopt; // data after the padding
        }
        sextetos.dados()[n++] = static_cast<unsigned char>(v);
    }
    if (n % 4 == 1 || enchimento > 2 || (n + enchimento) % 4 != 0) {
        return std::nullopt;
    }
    const std::size_t resto = n % 4;
    Segredo bytes(n / 4 * 3 + (resto == 0 ? 0 : resto - 1));
    std::size_t saida = 0;
    std::uint32_t acumulado = 0;
    int bits = 0;
    for (std::size_t i = 0; i < n; ++i) {
        acumulado = (acumulado << 6) | sextetos.dados()[i];
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes.dados()[saida++] = static_cast<unsigned char>(acumulado >> bits);
        }
    }
    return bytes;
}

QByteArray codificar(const unsigned char* dados, std::size_t tamanho)
{
    QByteArray texto;
    texto.reserve(static_cast<qsizetype>((tamanho + 2) / 3 * 4));
    for (std::size_t i = 0; i < tamanho; i += 3) {
        const std::size_t k = std::min<std::size_t>(3, tamanho - i);
        std::uint32_t grupo = 0;
        for (std::size_t j = 0; j < 3; ++j) {
            grupo = (grupo << 8) | (j < k ? dados[i + j] : 0U);
        }
        for (std::size_t j = 0; j < 4; ++j) {
            texto.append(j <= k ? alfabeto[(grupo >> (18 - 6 * j)) & 0x3F] : '=');
        }
    }
    return texto;
}

std::optional<Segredo> chave_de_texto(QByteArrayView texto)
{
    auto chave = decodificar(texto);
    if (!chave || chave->tamanho() != tam_chave) {
        return std::nullopt;
    }
    return chave;
}

bool hmac(const Segredo& chave, const unsigned char* dados, std::size_t tamanho, unsigned char* saida)
{
    std::size_t escrito = 0;
    return EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, chave.dados(), tam_meia_chave, dados, tamanho, saida,
               tam_hmac, &escrito)
        && escrito == tam_hmac;
}

using ContextoCifra = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// The token of `mensagem` as base64 text; empty when OpenSSL fails.
QByteArray cifrar(const Segredo& chave, const unsigned char* mensagem, std::size_t tamanho, const unsigned char* iv,
    std::uint64_t instante)
{
    if (tamanho > INT_MAX - tam_bloco) {
        return {};
    }
    std::vector<unsigned char> token(tam_cabecalho + tamanho + tam_bloco + tam_hmac);
    token[0] = versao;
    for (std::size_t i = 0; i < tam_instante; ++i) {
        token[1 + i] = static_cast<unsigned char>(instante >> (8 * (tam_instante - 1 - i)));
    }
    std::copy(iv, iv + tam_iv, token.begin() + 1 + tam_instante);

    ContextoCifra ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    unsigned char* cifrado = token.data() + tam_cabecalho;
    int parte = 0;
    int fim = 0;
    if (!ctx || !EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, chave.dados() + tam_meia_chave, iv)
        || !EVP_EncryptUpdate(ctx.get(), cifrado, &parte, mensagem, static_cast<int>(tamanho))
        || !EVP_EncryptFinal_ex(ctx.get(), cifrado + parte, &fim)) {
        return {};
    }
    const std::size_t assinado = tam_cabecalho + static_cast<std::size_t>(parte + fim);
    if (!hmac(chave, token.data(), assinado, token.data() + assinado)) {
        return {};
    }
    return codificar(token.data(), assinado + tam_hmac);
}

// The message inside `texto`; nullopt when the token is malformed or its HMAC
// does not match. The timestamp is not checked: tokens do not expire.
std::optional<Segredo> decifrar(const Segredo& chave, QByteArrayView texto)
{
    const auto token = decodificar(texto);
    if (!token || token->tamanho() < tam_cabecalho + tam_bloco + tam_hmac
        || (token->tamanho() - tam_cabecalho - tam_hmac) % tam_bloco != 0 || token->dados()[0] != versao
        || token->tamanho() - tam_cabecalho > INT_MAX) {
        return std::nullopt;
    }
    const std::size_t assinado = token->tamanho() - tam_hmac;
    std::array<unsigned char, tam_hmac> esperado {};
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
    mensagem.reduzir(static_cast<std::size_t>(parte + fim));
    return mensagem;
}

// flush() only hands the bytes to the system: after a power cut the file could
// be there but empty, while a token made under the key was already saved.
bool sincronizar(QFile& ficheiro)
{
    if (!ficheiro.flush()) {
        return false;
    }
#ifdef Q_OS_WIN
    // Qt opens by name through a native handle with no C descriptor behind it
    // (handle() is -1); a second writable descriptor on the same file flushes
    // the same system buffers.
    std::FILE* outro = _wfopen(reinterpret_cast<const wchar_t*>(ficheiro.fileName().utf16()), L"ab");
    if (outro == nullptr) {
        return false;
    }
    const bool sincronizado = _commit(_fileno(outro)) == 0;
    std::fclose(outro);
    return sincronizado;
#else
    return ::fsync(ficheiro.handle()) == 0;
#endif
}

// An empty key file is a creation that never completed: no token can have
// been made under it, so it counts as absent.
bool chave_por_criar(const QString& nome)
{
    const QFileInfo info(nome);
    return !info.exists() || (info.isFile() && info.size() == 0);
}

// Creates KEY_FILE with a fresh key when it does not exist or is empty. The
// file is opened create-new, so a key that another writer put there first is
// never replaced.
std::optional<QString> _ensure_key()
{
    QFile ficheiro(QString::fromLatin1(KEY_FILE));
    if (!chave_por_criar(ficheiro.fileName())) {
        return std::nullopt;
    }
    if (ficheiro.exists() && !ficheiro.remove()) {
        return QStringLiteral("não foi possível substituir o ficheiro .key vazio: %1").arg(ficheiro.errorString());
    }
    Segredo chave(tam_chave);
    if (RAND_bytes(chave.dados(), static_cast<int>(tam_chave)) != 1) {
        return QStringLiteral("o gerador de números aleatórios do sistema falhou");
    }
    if (const auto erro = falha_de(ficheiro, [&] {
            return ficheiro.open(
                QIODevice::WriteOnly | QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        })) {
        if (ficheiro.exists()) {
            return std::nullopt; // another writer got there first; its key stands
        }
        return QStringLiteral("não foi possível criar o ficheiro .key: %1").arg(*erro);
    }
    QByteArray texto = codificar(chave.dados(), chave.tamanho());
    const auto erro
        = falha_de(ficheiro, [&] { return ficheiro.write(texto) == texto.size() && sincronizar(ficheiro); });
    apagar(texto);
    if (erro) {
        // Our own incomplete file: nothing can have been encrypted under it.
        ficheiro.remove();
        return QStringLiteral("não foi possível escrever o ficheiro .key: %1").arg(*erro);
    }
    return std::nullopt;
}

struct Cifra {
    std::optional<Segredo> chave;
    QString erro;
};

Cifra _fernet()
{
    if (auto erro = _ensure_key()) {
        return { std::nullopt, *erro };
    }
    QFile ficheiro(QString::fromLatin1(KEY_FILE));
    if (const auto erro = falha_de(ficheiro, [&] { return ficheiro.open(QIODevice::ReadOnly); })) {
        return { std::nullopt, QStringLiteral("não foi possível ler o ficheiro .key: %1").arg(*erro) };
    }
    QByteArray texto = ficheiro.readAll();
    auto chave = chave_de_texto(texto);
    apagar(texto);
    if (!chave) {
        return { std::nullopt, QStringLiteral("o ficheiro .key não contém uma chave válida") };
    }
    return { std::move(chave), {} };
}

QByteArray para_bytes(const Segredo& segredo)
{
    return QByteArray(reinterpret_cast<const char*>(segredo.dados()), static_cast<qsizetype>(segredo.tamanho()));
}

} // namespace

SenhaEncriptada encriptar_senha(const QString& senha)
{
    if (senha.isEmpty()) {
        return {};
    }
    const Cifra cifra = _fernet();
    if (!cifra.chave) {
        return { {}, cifra.erro };
    }
    std::array<unsigned char, tam_iv> iv {};
    if (RAND_bytes(iv.data(), static_cast<int>(iv.size())) != 1) {
        return { {}, QStringLiteral("o gerador de números aleatórios do sistema falhou") };
    }
    QByteArray utf8 = senha.toUtf8();
    const QByteArray token = cifrar(*cifra.chave, reinterpret_cast<const unsigned char*>(utf8.constData()),
        static_cast<std::size_t>(utf8.size()), iv.data(),
        static_cast<std::uint64_t>(QDateTime::currentSecsSinceEpoch()));
    apagar(utf8);
    if (token.isEmpty()) {
        return { {}, QStringLiteral("a cifra da senha falhou") };
    }
    return { QString::fromLatin1(token), {} };
}

QString desencriptar_senha(const QString& enc)
{
    if (enc.isEmpty()) {
        return {};
    }
    const Cifra cifra = _fernet();
    if (!cifra.chave) {
        return {};
    }
    const auto mensagem = decifrar(*cifra.chave, enc.toLatin1());
    if (!mensagem) {
        return {};
    }
    // Stateless, so a sequence cut short at the end counts as an error; an
    // initial byte-order mark is part of the password.
    QStringDecoder utf8(
        QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString senha = utf8.decode(
        QByteArrayView(reinterpret_cast<const char*>(mensagem->dados()), static_cast<qsizetype>(mensagem->tamanho())));
    if (utf8.hasError()) {
        apagar_texto(senha);
    }
    return senha;
}

void apagar_texto(QString& texto)
{
    // Writing through data() would first copy characters that another string
    // shares and wipe only the copy; shared characters are the last holder's.
    if (texto.isDetached()) {
        OPENSSL_cleanse(texto.data(), static_cast<std::size_t>(texto.size()) * sizeof(QChar));
    }
    texto.clear();
}

namespace fernet {

QByteArray gerar_token(QByteArrayView chave, QByteArrayView mensagem, QByteArrayView iv, std::uint64_t instante)
{
    const auto segredo = chave_de_texto(chave);
    if (!segredo || static_cast<std::size_t>(iv.size()) != tam_iv) {
        return {};
    }
    return cifrar(*segredo, reinterpret_cast<const unsigned char*>(mensagem.data()),
        static_cast<std::size_t>(mensagem.size()), reinterpret_cast<const unsigned char*>(iv.data()), instante);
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
    return para_bytes(*mensagem);
}

} // namespace fernet

} // namespace talonix
