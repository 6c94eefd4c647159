#include "support/memoria.h"

#include <QFile>
#include <QList>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace talonix::teste {
namespace {

// Mappings larger than this are the sanitizers' shadow memory, never a heap.
constexpr std::uint64_t maior_regiao = std::uint64_t { 1 } << 30;

struct Regiao {
    std::uint64_t inicio;
    std::uint64_t fim;
};

QList<Regiao> regioes_privadas()
{
    QFile mapas(QStringLiteral("/proc/self/maps"));
    QList<Regiao> regioes;
    if (!mapas.open(QIODevice::ReadOnly)) {
        return regioes;
    }
    for (const QByteArray& linha : mapas.readAll().split('\n')) {
        // "inicio-fim perms deslocamento dispositivo inode [caminho]"
        const QList<QByteArray> campos = linha.simplified().split(' ');
        if (campos.size() < 5 || !campos[1].startsWith("rw") || campos[1][3] != 'p') {
            continue;
        }
        const QByteArray caminho = campos.size() > 5 ? campos[5] : QByteArray();
        if (!caminho.isEmpty() && !caminho.startsWith('[')) {
            continue; // a file's own data, not where strings are made
        }
        const QList<QByteArray> limites = campos[0].split('-');
        const Regiao regiao { limites[0].toULongLong(nullptr, 16), limites[1].toULongLong(nullptr, 16) };
        if (regiao.fim - regiao.inicio <= maior_regiao) {
            regioes.append(regiao);
        }
    }
    return regioes;
}

} // namespace

bool na_memoria(QByteArrayView procurado)
{
    const int memoria = ::open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
    if (memoria < 0 || procurado.isEmpty()) {
        return false;
    }
    const auto tamanho = static_cast<std::size_t>(procurado.size());
    constexpr std::size_t pedaco = std::size_t { 1 } << 20;
    std::vector<char> buffer(pedaco + tamanho);
    bool encontrado = false;
    for (const Regiao& regiao : regioes_privadas()) {
        // Consecutive pieces overlap by the text's length, so no match is split.
        for (std::uint64_t pos = regiao.inicio; pos < regiao.fim && !encontrado; pos += pedaco) {
            const auto pedido
                = static_cast<std::size_t>(std::min<std::uint64_t>(pedaco + tamanho - 1, regiao.fim - pos));
            const ssize_t lido = ::pread(memoria, buffer.data(), pedido, static_cast<off_t>(pos));
            encontrado = lido > 0
                && ::memmem(buffer.data(), static_cast<std::size_t>(lido), procurado.data(), tamanho) != nullptr;
            // Cleared before the next read, so that no region shows a copy that
            // this search made.
            std::memset(buffer.data(), 0, buffer.size());
        }
    }
    ::close(memoria);
    return encontrado;
}

} // namespace talonix::teste
