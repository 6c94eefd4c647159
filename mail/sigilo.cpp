#include "mail/sigilo.h"

#include <openssl/crypto.h>

#include <malloc.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <type_traits>

namespace talonix {

namespace {

template <class Texto> void apagar(Texto& texto)
{
    // capacity() also covers what lies past the end of a buffer that was cut
    // short; it is 0 for a literal.
    const auto capacidade = static_cast<size_t>(texto.capacity());
    if (capacidade > 0) {
        using Unidade = std::remove_cv_t<std::remove_pointer_t<decltype(texto.constData())>>;
        OPENSSL_cleanse(const_cast<Unidade*>(texto.constData()), capacidade * sizeof(Unidade));
    }
    texto.clear();
}

// What the C library really gave, past the bytes asked for too.
std::size_t tamanho_do_bloco(void* bloco)
{
#ifdef _WIN32
    return _msize(bloco);
#else
    return malloc_usable_size(bloco);
#endif
}

void* reservar_openssl(std::size_t tamanho, const char*, int) { return std::malloc(tamanho); }

void libertar_openssl(void* bloco, const char*, int)
{
    if (bloco != nullptr) {
        OPENSSL_cleanse(bloco, tamanho_do_bloco(bloco));
        std::free(bloco);
    }
}

// Never the C library's realloc, which may move the block and free the old one
// as it is.
void* realocar_openssl(void* bloco, std::size_t tamanho, const char* ficheiro, int linha)
{
    if (bloco == nullptr) {
        return reservar_openssl(tamanho, ficheiro, linha);
    }
    if (tamanho == 0) {
        libertar_openssl(bloco, ficheiro, linha);
        return nullptr;
    }
    const std::size_t antigo = tamanho_do_bloco(bloco);
    if (tamanho <= antigo) {
        return bloco;
    }
    void* novo = std::malloc(tamanho);
    if (novo != nullptr) {
        std::memcpy(novo, bloco, antigo);
        libertar_openssl(bloco, ficheiro, linha);
    }
    return novo;
}

} // namespace

bool apagar_memoria_do_openssl()
{
    return CRYPTO_set_mem_functions(reservar_openssl, realocar_openssl, libertar_openssl) == 1;
}

void apagar_segredo(QString& texto) { apagar(texto); }

void apagar_segredo(QByteArray& bytes) { apagar(bytes); }

QByteArray juntar_segredo(std::initializer_list<QByteArrayView> partes)
{
    qsizetype tamanho = 0;
    for (const QByteArrayView parte : partes) {
        tamanho += parte.size();
    }
    QByteArray junto;
    junto.reserve(tamanho);
    for (const QByteArrayView parte : partes) {
        junto.append(parte);
    }
    return junto;
}

} // namespace talonix
