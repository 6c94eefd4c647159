#include "batch/cifra_pdf.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>
#include <qpdf/QUtil.hh>
#include <qpdf/RandomDataProvider.hh>

#include <climits>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace talonix::pdf {
namespace {

void _aleatorio(unsigned char* dados, size_t tamanho)
{
    if (tamanho > INT_MAX || RAND_bytes(dados, static_cast<int>(tamanho)) != 1) {
        throw std::runtime_error("RAND_bytes");
    }
}

std::string _aleatorio(size_t tamanho)
{
    std::string s(tamanho, '\0');
    _aleatorio(reinterpret_cast<unsigned char*>(s.data()), tamanho);
    return s;
}

// qpdf draws each stream's and string's IV through QUtil's provider, whose
// default depends on how qpdf was built (a build option even makes it
// insecure); the program's own keys already come from OpenSSL.
class AleatorioOpenSsl : public RandomDataProvider {
public:
    void provideRandomData(unsigned char* dados, size_t tamanho) override { _aleatorio(dados, tamanho); }
};

void _usar_openssl()
{
    static AleatorioOpenSsl fonte;
    static const bool posta = (QUtil::setRandomDataProvider(&fonte), true);
    Q_UNUSED(posta);
}

// Overwrites the secrets it names however the scope is left.
class Apagar {
public:
    template <typename... Segredos>
    explicit Apagar(Segredos&... segredos)
        : segredos_ { &segredos... }
    {
    }
    ~Apagar()
    {
        for (std::string* s : segredos_) {
            OPENSSL_cleanse(s->data(), s->size());
        }
    }
    Apagar(const Apagar&) = delete;
    Apagar& operator=(const Apagar&) = delete;

private:
    std::vector<std::string*> segredos_;
};

using Contexto = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// AES without padding over `dados`, a whole number of blocks.
std::string _aes(const EVP_CIPHER* cifra, const std::string& chave, const unsigned char* iv, const std::string& dados)
{
    Contexto contexto(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    std::string saida(dados.size(), '\0');
    int escrito = 0;
    int final = 0;
    const bool ok = contexto
        && EVP_EncryptInit_ex(contexto.get(), cifra, nullptr, reinterpret_cast<const unsigned char*>(chave.data()), iv)
            == 1
        && EVP_CIPHER_CTX_set_padding(contexto.get(), 0) == 1
        && EVP_EncryptUpdate(contexto.get(), reinterpret_cast<unsigned char*>(saida.data()), &escrito,
               reinterpret_cast<const unsigned char*>(dados.data()), static_cast<int>(dados.size()))
            == 1
        && EVP_EncryptFinal_ex(contexto.get(), reinterpret_cast<unsigned char*>(saida.data()) + escrito, &final) == 1;
    if (!ok || static_cast<size_t>(escrito + final) != dados.size()) {
        throw std::runtime_error("AES");
    }
    return saida;
}

std::string _resumo(const EVP_MD* algoritmo, const std::string& dados)
{
    unsigned char saida[EVP_MAX_MD_SIZE];
    unsigned int tamanho = 0;
    if (EVP_Digest(dados.data(), dados.size(), saida, &tamanho, algoritmo, nullptr) != 1) {
        throw std::runtime_error("SHA-2");
    }
    std::string resumo(reinterpret_cast<char*>(saida), tamanho);
    OPENSSL_cleanse(saida, sizeof saida);
    return resumo;
}

// The hash of revision 6 (ISO 32000-2, 7.6.4.3.4): SHA-256 of the password,
// salt and user data, then rounds of AES-128-CBC over 64 copies of password,
// hash and user data, each hashed again with SHA-256, -384 or -512 as the
// first 16 bytes of its output say, at least 64 rounds and until the last
// byte of the output is no more than the round number less 32.
std::string _hash_r6(const std::string& senha, const std::string& sal, const std::string& u)
{
    std::string bloco = senha + sal + u;
    std::string k = _resumo(EVP_sha256(), bloco);
    std::string k1;
    std::string e;
    const Apagar apagar(bloco, k, k1, e);
    for (int ronda = 1;; ++ronda) {
        OPENSSL_cleanse(k1.data(), k1.size());
        k1 = senha + k + u;
        OPENSSL_cleanse(bloco.data(), bloco.size());
        bloco.clear();
        for (int i = 0; i < 64; ++i) {
            bloco += k1;
        }
        e = _aes(EVP_aes_128_cbc(), k.substr(0, 16), reinterpret_cast<const unsigned char*>(k.data()) + 16, bloco);
        int modulo = 0;
        for (int i = 0; i < 16; ++i) {
            modulo += static_cast<unsigned char>(e[static_cast<size_t>(i)]);
        }
        modulo %= 3;
        OPENSSL_cleanse(k.data(), k.size());
        k = _resumo(modulo == 0 ? EVP_sha256() : modulo == 1 ? EVP_sha384() : EVP_sha512(), e);
        if (ronda >= 64 && static_cast<unsigned char>(e.back()) <= ronda - 32) {
            return k.substr(0, 32);
        }
    }
}

std::string _hex(const std::string& bytes)
{
    static constexpr char digitos[] = "0123456789abcdef";
    std::string hex;
    for (const char c : bytes) {
        hex += digitos[static_cast<unsigned char>(c) >> 4];
        hex += digitos[static_cast<unsigned char>(c) & 0xF];
    }
    return hex;
}

// Printing (high quality too), copying and accessibility allowed; changing,
// annotating, filling forms and assembling not. Bits 1 and 2 are always clear.
constexpr int PERMISSOES = ~((1 << 0) | (1 << 1) | (1 << 3) | (1 << 5) | (1 << 8) | (1 << 10));

// The smallest encrypted PDF holding the encryption dictionary, for qpdf to
// open with the file key itself and hand to a writer.
std::string _modelo(
    const std::string& o, const std::string& u, const std::string& oe, const std::string& ue, const std::string& perms)
{
    std::string pdf = "%PDF-1.7\n";
    std::vector<size_t> posicoes;
    const auto objeto = [&](const std::string& corpo) {
        posicoes.push_back(pdf.size());
        pdf += std::to_string(posicoes.size()) + " 0 obj\n" + corpo + "\nendobj\n";
    };
    objeto("<< /Type /Catalog /Pages 2 0 R >>");
    objeto("<< /Type /Pages /Kids [] /Count 0 >>");
    objeto("<< /Filter /Standard /V 5 /R 6 /Length 256 /P " + std::to_string(PERMISSOES)
        + " /EncryptMetadata true /CF << /StdCF << /AuthEvent /DocOpen /CFM /AESV3 /Length 32 >> >>"
          " /StmF /StdCF /StrF /StdCF /O <"
        + _hex(o) + "> /U <" + _hex(u) + "> /OE <" + _hex(oe) + "> /UE <" + _hex(ue) + "> /Perms <" + _hex(perms)
        + "> >>");
    const size_t xref = pdf.size();
    pdf += "xref\n0 4\n0000000000 65535 f \n";
    for (const size_t p : posicoes) {
        const std::string n = std::to_string(p);
        pdf += std::string(10 - n.size(), '0') + n + " 00000 n \n";
    }
    pdf += "trailer\n<< /Size 4 /Root 1 0 R /Encrypt 3 0 R /ID [<" + _hex(_aleatorio(16)) + "> <" + _hex(_aleatorio(16))
        + ">] >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

} // namespace

void cifrar(QPDFWriter& escritor, const QByteArray& utilizador, const QByteArray& dono)
{
    _usar_openssl();
    std::string chave = _aleatorio(32);
    std::string senha_u = utilizador.left(127).toStdString();
    std::string senha_o = dono.left(127).toStdString();
    std::string intermedia_u;
    std::string intermedia_o;
    std::string hex_chave;
    const Apagar apagar(chave, senha_u, senha_o, intermedia_u, intermedia_o, hex_chave);

    // Algorithms 8, 9 and 10 of ISO 32000-2: validation and key salts for
    // each password, the file key under each, and the permissions under the key.
    // Four hashes, each some 64 rounds of AES and SHA-2 over kilobytes: the
    // two that do not need U run beside the two that give and use it.
    const std::string sais_u = _aleatorio(16);
    const std::string sais_o = _aleatorio(16);
    auto chave_u = std::async(std::launch::async, [&] { return _hash_r6(senha_u, sais_u.substr(8, 8), {}); });
    const std::string u = _hash_r6(senha_u, sais_u.substr(0, 8), {}) + sais_u;
    auto chave_o = std::async(std::launch::async, [&] { return _hash_r6(senha_o, sais_o.substr(8, 8), u); });
    const std::string o = _hash_r6(senha_o, sais_o.substr(0, 8), u) + sais_o;
    intermedia_u = chave_u.get();
    intermedia_o = chave_o.get();
    const std::string ue = _aes(EVP_aes_256_cbc(), intermedia_u, nullptr, chave);
    const std::string oe = _aes(EVP_aes_256_cbc(), intermedia_o, nullptr, chave);
    std::string bloco(16, '\0');
    for (int i = 0; i < 8; ++i) {
        bloco[static_cast<size_t>(i)]
            = static_cast<char>((static_cast<unsigned long long>(PERMISSOES) >> (8 * i)) & 0xFF);
    }
    bloco.replace(8, 4, "Tadb");
    bloco.replace(12, 4, _aleatorio(4));
    const std::string perms = _aes(EVP_aes_256_ecb(), chave, nullptr, bloco);

    // qpdf's writer takes a dictionary only from a document it has opened, and
    // would derive its own with its slower hash: it opens this one with the
    // file key, which needs no hash at all.
    const std::string modelo = _modelo(o, u, oe, ue, perms);
    hex_chave = _hex(chave);
    QPDF documento;
    documento.setSuppressWarnings(true);
    documento.setAttemptRecovery(false);
    documento.setPasswordIsHexKey(true);
    documento.processMemoryFile("cifra", modelo.data(), modelo.size(), hex_chave.c_str());
    if (documento.anyWarnings()) {
        throw std::runtime_error("modelo de cifra");
    }
    escritor.copyEncryptionParameters(documento);
}

void cifrar(QPDFWriter& escritor, const QString& nif)
{
    // 256 bits as base64 text: the password enters every round of the owner
    // hashes 64 times over, so the shorter spelling is the faster one.
    std::string aleatorio = _aleatorio(32);
    std::string dono(4 * ((aleatorio.size() + 2) / 3) + 1, '\0');
    const Apagar apagar(aleatorio, dono);
    dono.resize(static_cast<size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(dono.data()),
        reinterpret_cast<const unsigned char*>(aleatorio.data()), static_cast<int>(aleatorio.size()))));
    cifrar(escritor, nif.toUtf8(), QByteArray::fromRawData(dono.data(), static_cast<qsizetype>(dono.size())));
}

} // namespace talonix::pdf
