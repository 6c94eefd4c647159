#include "mail/sigilo.h"

#include <openssl/crypto.h>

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

} // namespace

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
