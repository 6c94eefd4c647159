#include "support/memoria.h"

#include <QFile>
#include <QList>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace talonix::teste {
namespace {

// Mappings larger than this are the sanitizers' shadow memory, never a heap.
constexpr std::uint64_t maior_regiao = std::uint64_t { 1 } << 30;

struct Regiao {
    std::uint64_t inicio;
    std::uint64_t fim;
};

#ifdef _WIN32
// Committed private read-write pages: heaps and stacks, freed blocks included.
QList<Regiao> regioes_privadas()
{
    QList<Regiao> regioes;
    MEMORY_BASIC_INFORMATION info;
    for (auto* pos = static_cast<const char*>(nullptr); VirtualQuery(pos, &info, sizeof info) == sizeof info;
         pos = static_cast<const char*>(info.BaseAddress) + info.RegionSize) {
        const bool legivel = info.State == MEM_COMMIT && info.Type == MEM_PRIVATE && info.Protect == PAGE_READWRITE;
        const auto inicio = reinterpret_cast<std::uintptr_t>(info.BaseAddress);
        if (legivel && info.RegionSize <= maior_regiao) {
            regioes.append({ inicio, inicio + info.RegionSize });
        }
    }
    return regioes;
}

// Reads through the system rather than a pointer, so a page that goes away
// meanwhile is a short read, not a crash.
class Memoria {
public:
    bool aberta() const { return true; }
    long long ler(char* destino, std::size_t tamanho, std::uint64_t pos) const
    {
        SIZE_T lido = 0;
        const auto* origem = reinterpret_cast<const void*>(static_cast<std::uintptr_t>(pos));
        return ReadProcessMemory(GetCurrentProcess(), origem, destino, tamanho, &lido) ? static_cast<long long>(lido)
                                                                                       : -1;
    }
};
#else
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

// /proc/self/mem, so freed memory is read as it is without tripping the
// address sanitizer.
class Memoria {
public:
    Memoria()
        : descritor_(::open("/proc/self/mem", O_RDONLY | O_CLOEXEC))
    {
    }
    ~Memoria()
    {
        if (descritor_ >= 0) {
            ::close(descritor_);
        }
    }
    Memoria(const Memoria&) = delete;
    Memoria& operator=(const Memoria&) = delete;

    bool aberta() const { return descritor_ >= 0; }
    long long ler(char* destino, std::size_t tamanho, std::uint64_t pos) const
    {
        return ::pread(descritor_, destino, tamanho, static_cast<off_t>(pos));
    }

private:
    int descritor_;
};
#endif

} // namespace

bool na_memoria(QByteArrayView procurado)
{
    const Memoria memoria;
    if (!memoria.aberta() || procurado.isEmpty()) {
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
            const long long lido = memoria.ler(buffer.data(), pedido, pos);
            encontrado = lido > 0 && QByteArrayView(buffer.data(), lido).indexOf(procurado) >= 0;
            // Cleared before the next read, so that no region shows a copy that
            // this search made.
            std::memset(buffer.data(), 0, buffer.size());
        }
    }
    return encontrado;
}

} // namespace talonix::teste
