// The Fernet token opener on any token and any key text: it never crashes, and
// a token it makes from any message opens to that message again.
#include "exigir.h"
#include "settings/fernet.h"

#include <cstddef>
#include <cstdint>

using namespace talonix;
using talonix::fuzz::exigir;

namespace {

// A published Fernet test key.
constexpr auto chave = "cw_0x689RpI-jtRR7oE8h_eQsKImvJapLeSbXpwF4e4=";
constexpr auto token
    = "gAAAAAAdwJ6wAAECAwQFBgcICQoLDA0ODy021cpGVWKZ_eEwCGM4BLLF_5CV9dOPmrhuVUPgJobwOz7JcbmrR64jVmpU4IwqDA==";

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dados, std::size_t tamanho)
{
    const QByteArrayView entrada(reinterpret_cast<const char*>(dados), static_cast<qsizetype>(tamanho));
    fernet::abrir_token(QByteArrayView(chave), entrada);
    fernet::abrir_token(entrada, QByteArrayView(token));

    const QByteArray iv(16, '\x5A');
    const QByteArray feito = fernet::gerar_token(QByteArrayView(chave), entrada, iv, 499162800);
    exigir(!feito.isEmpty());
    const auto aberto = fernet::abrir_token(QByteArrayView(chave), feito);
    exigir(aberto.has_value() && *aberto == entrada);
    return 0;
}
