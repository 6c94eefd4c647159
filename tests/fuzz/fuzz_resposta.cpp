// The SMTP reply reader on any bytes a server may send: it never crashes, and
// how the bytes are cut into reads never changes what it makes of them. The
// first byte of the input sets the size of every read; the rest is the stream.
#include "exigir.h"
#include "mail/smtp.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

using namespace talonix;
using talonix::fuzz::exigir;

namespace {

// Every reply read from `fluxo`, in `pedaco`-byte reads, as the session reads
// them: one reader per reply over a buffer that the reads fill. Ends at the
// first invalid reply or when the bytes run out.
std::vector<std::string> ler(QByteArrayView fluxo, qsizetype pedaco)
{
    std::vector<std::string> lidas;
    QByteArray buffer;
    qsizetype pos = 0;
    for (;;) {
        smtp::LeitorResposta leitor;
        smtp::LeitorResposta::Estado estado = leitor.consumir(buffer);
        while (estado == smtp::LeitorResposta::Estado::Incompleta && pos < fluxo.size()) {
            const qsizetype n = std::min(pedaco, fluxo.size() - pos);
            buffer += fluxo.sliced(pos, n);
            pos += n;
            estado = leitor.consumir(buffer);
        }
        switch (estado) {
        case smtp::LeitorResposta::Estado::Completa:
            exigir(leitor.resposta().codigo >= 0 && leitor.resposta().codigo <= 999);
            lidas.push_back(smtp::descrever(leitor.resposta()).toStdString());
            break;
        case smtp::LeitorResposta::Estado::Invalida:
            lidas.push_back("invalida: " + leitor.erro().toStdString());
            return lidas;
        case smtp::LeitorResposta::Estado::Incompleta:
            lidas.emplace_back("incompleta");
            return lidas;
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dados, std::size_t tamanho)
{
    if (tamanho == 0) {
        return 0;
    }
    const qsizetype pedaco = dados[0] + 1;
    const QByteArrayView fluxo(reinterpret_cast<const char*>(dados + 1), static_cast<qsizetype>(tamanho - 1));
    exigir(ler(fluxo, pedaco) == ler(fluxo, fluxo.size() + 1));
    return 0;
}
