// The settings loader on any file contents: it never throws or crashes, every
// value it gives is text that reads back unchanged, and what it gives is what a
// save writes and a later load reads again.
#include "exigir.h"
#include "settings/config.h"

#include <cstddef>
#include <cstdint>

using namespace talonix;
using talonix::fuzz::exigir;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dados, std::size_t tamanho)
{
    const QByteArray bytes(reinterpret_cast<const char*>(dados), static_cast<qsizetype>(tamanho));
    const ConfigCarregada carregada = interpretar_config(bytes);
    const Config& cfg = carregada.config;
    exigir(cfg.is_object());
    exigir(carregada.erro.isEmpty() || cfg.empty());
    for (const auto& [chave, valor_json] : cfg.items()) {
        exigir(valor_json.is_string());
        exigir(valor(cfg, chave).toStdString() == valor_json.get<std::string>());
    }
    if (carregada.erro.isEmpty()) {
        const ConfigCarregada relida = interpretar_config(serializar_config(cfg, "\r\n"));
        exigir(relida.erro.isEmpty());
        exigir(relida.config == cfg);
    }
    return 0;
}
