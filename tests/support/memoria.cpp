/*
 * Searches the running process's own memory for given bytes, so that a test can tell whether a
 * text is still there, freed blocks included. na_memoria() answers yes or no over private writable
 * memory, through a region list and a reader that have a Windows and a Linux form. Elsewhere than
 * on Windows, localizar() also covers other readable mappings and reports where each needle lies,
 * leaving out the Pagina objects it is told to ignore. Both searches read overlapping blocks
 * through the system and must avoid counting copies that they made themselves.
 */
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
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace talonix::teste {
namespace {

// Mappings larger than this are the sanitizers' shadow memory, never a heap.
constexpr std::uint64_t maior_regiao = std::uint64_t { 1 } << 30;

// Half-open: `inicio` belongs to the region, `fim` is the first address after it.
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
    // Each step starts where the last region ended; VirtualQuery fails past the highest address a
    // program can use, which ends the loop.
    for (auto* pos = static_cast<const char*>(nullptr); VirtualQuery(pos, &info, sizeof info) == sizeof info;
         pos = static_cast<const char*>(info.BaseAddress) + info.RegionSize) {
        // Protect is compared whole, not tested for a bit, so guard pages, which carry PAGE_GUARD
        // as well, are left out.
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
        // A failed read becomes -1, the same sign that pread() gives in the Linux form, so
        // na_memoria() needs one test for both.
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
        // The size test comes first because the empty piece after the last newline has a single
        // field. The permissions are four characters such as "rw-p", where the last is 'p' for a
        // private mapping and 's' for a shared one.
        if (campos.size() < 5 || !campos[1].startsWith("rw") || campos[1][3] != 'p') {
            continue;
        }
        // Anonymous mappings have no sixth field; the heap and the stack have one in brackets,
        // such as [heap], and are kept.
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
    // The object owns its descriptor; a copy would close it a second time.
    Memoria(const Memoria&) = delete;
    Memoria& operator=(const Memoria&) = delete;

    bool aberta() const { return descritor_ >= 0; }
    long long ler(char* destino, std::size_t tamanho, std::uint64_t pos) const
    {
        // pread() takes the position as an argument and leaves the file offset alone, so reads
        // need no seek between them.
        return ::pread(descritor_, destino, tamanho, static_cast<off_t>(pos));
    }

private:
    int descritor_;
};
#endif

} // namespace

// False also covers an empty text and memory that cannot be opened. A copy of `procurado` that the
// caller holds on the heap or stack is found like any other, so the caller should keep its own out
// of those regions.
bool na_memoria(QByteArrayView procurado)
{
    const Memoria memoria;
    if (!memoria.aberta() || procurado.isEmpty()) {
        return false;
    }
    const auto tamanho = static_cast<std::size_t>(procurado.size());
    constexpr std::size_t pedaco = std::size_t { 1 } << 20;
    // Allocated before the regions are listed and filled with zeros, so the buffer may be searched
    // too without showing a match of its own.
    std::vector<char> buffer(pedaco + tamanho);
    bool encontrado = false;
    for (const Regiao& regiao : regioes_privadas()) {
        // Consecutive pieces overlap by the text's length, so no match is split.
        for (std::uint64_t pos = regiao.inicio; pos < regiao.fim && !encontrado; pos += pedaco) {
            const auto pedido
                = static_cast<std::size_t>(std::min<std::uint64_t>(pedaco + tamanho - 1, regiao.fim - pos));
            // For a text of 10 bytes each read asks for up to 1048585 bytes and moves on by
            // 1048576, so a match that starts on a piece's last byte still fits. A failed read
            // counts as no match, and the search goes on with the next piece.
            const long long lido = memoria.ler(buffer.data(), pedido, pos);
            encontrado = lido > 0 && QByteArrayView(buffer.data(), lido).indexOf(procurado) >= 0;
            // Cleared before the next read, so that no region shows a copy that
            // this search made.
            std::memset(buffer.data(), 0, buffer.size());
        }
    }
    return encontrado;
}

#ifndef _WIN32
// Memory straight from the system, apart from the heap, gives the object an address range of its
// own that localizar() can exclude.
Pagina::Pagina(std::size_t tamanho)
    : tamanho_(tamanho)
    , dados_(static_cast<char*>(mmap(nullptr, tamanho, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)))
{
}

Pagina::~Pagina() { munmap(dados_, tamanho_); }

// The end is exclusive: the first byte after the page is not part of it.
bool Pagina::contem(quintptr endereco) const
{
    const auto inicio = reinterpret_cast<quintptr>(dados_);
    return endereco >= inicio && endereco < inicio + tamanho_;
}

// Gives one list per needle, in the order of `agulhas`. The needles themselves lie in memory, so
// they are reported as well unless the pages that hold them are in `excluidas`.
QList<QStringList> localizar(const QList<QByteArrayView>& agulhas, const QList<const Pagina*>& excluidas)
{
    QList<QStringList> achados(agulhas.size());
    QFile mapas(QStringLiteral("/proc/self/maps"));
    const int memoria = ::open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
    if (!mapas.open(QIODevice::ReadOnly) || memoria < 0) {
        // Each list gets a message, since an empty list would read as "not found".
        for (QStringList& lista : achados) {
            lista << QStringLiteral("/proc/self/maps ou /proc/self/mem ilegível");
        }
        return achados;
    }
    const QList<QByteArray> linhas = mapas.readAll().split('\n');
    constexpr std::size_t bloco = 1 << 20;
    // Consecutive blocks overlap so that a needle across a border is found.
    constexpr std::size_t sobreposicao = 256;
    // The read buffer is a Pagina, so that hits inside it can be recognised by address and dropped
    // below.
    const Pagina leitura(bloco + sobreposicao);
    for (const QByteArray& linha : linhas) {
        const QList<QByteArray> campos = linha.simplified().split(' ');
        // Unlike regioes_privadas(), this takes read-only and file-backed mappings too, so
        // constants in the program's image are found.
        if (campos.size() < 5 || !campos[1].startsWith('r')) {
            continue;
        }
        const QList<QByteArray> limites = campos[0].split('-');
        const quintptr inicio = limites.value(0).toULongLong(nullptr, 16);
        const quintptr fim = limites.value(1).toULongLong(nullptr, 16);
        // Mappings larger than this are AddressSanitizer's shadow memory
        // (terabytes reserved, nothing of ours inside).
        if (fim - inicio > (quintptr(1) << 32)) {
            continue;
        }
        for (quintptr posicao = inicio; posicao < fim; posicao += bloco) {
            // With 256 bytes of overlap, a needle of up to 257 bytes that starts on a block's last
            // byte is still read whole.
            const std::size_t pedido = std::min<std::size_t>(bloco + sobreposicao, fim - posicao);
            const ssize_t lido = ::pread(memoria, leitura.dados(), pedido, static_cast<off_t>(posicao));
            // Some mappings are listed as readable but refuse the read; the rest of such a mapping
            // is given up.
            if (lido <= 0) {
                break;
            }
            for (qsizetype i = 0; i < agulhas.size(); ++i) {
                const QByteArrayView agulha = agulhas[i];
                const char* de = leitura.dados();
                const char* ate = de + lido;
                while (const void* achado = memmem(de, static_cast<std::size_t>(ate - de), agulha.data(),
                           static_cast<std::size_t>(agulha.size()))) {
                    const char* a = static_cast<const char*>(achado);
                    // Turns the place in the buffer back into the address in the process: a hit 16
                    // bytes into the block read from 0x5000 lies at 0x5010.
                    const quintptr endereco = posicao + static_cast<quintptr>(a - leitura.dados());
                    const bool nossa = leitura.contem(endereco)
                        || std::any_of(
                            excluidas.begin(), excluidas.end(), [&](const Pagina* p) { return p->contem(endereco); });
                    if (!nossa) {
                        // The entry is the address in hexadecimal followed by the mapping's name,
                        // which is empty for an anonymous mapping.
                        achados[i] << QStringLiteral("%1 %2")
                                          .arg(endereco, 0, 16)
                                          .arg(QString::fromLatin1(campos.mid(5).join(' ')));
                    }
                    // Moving on by one byte, not by the needle's length, finds overlapping hits:
                    // "aa" occurs twice in "aaa".
                    de = a + 1;
                }
            }
        }
    }
    ::close(memoria);
    // A hit that lies wholly in the overlap is seen in two blocks and gives the same entry twice.
    for (QStringList& lista : achados) {
        lista.removeDuplicates();
    }
    return achados;
}

// Writes straight into the caller's buffer and makes no heap copy of the input. `para` needs room
// for 4 characters per started group of 3 bytes, so 4 bytes take 8; no terminating zero is added.
std::size_t base64(const char* de, std::size_t n, char* para)
{
    static constexpr char alfabeto[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::size_t escrito = 0;
    for (std::size_t i = 0; i < n; i += 3) {
        const std::size_t k = std::min<std::size_t>(3, n - i);
        quint32 grupo = 0;
        for (std::size_t j = 0; j < 3; ++j) {
            // The cast keeps a byte above 127 from being sign-extended over the bytes already in
            // the group.
            grupo = (grupo << 8) | (j < k ? static_cast<unsigned char>(de[i + j]) : 0U);
        }
        for (std::size_t j = 0; j < 4; ++j) {
            // A group of k bytes yields k + 1 letters and then padding: the single byte "M" (0x4D)
            // makes the group 0x4D0000, whose first indices 19 and 16 give "TQ==".
            para[escrito++] = j <= k ? alfabeto[(grupo >> (18 - 6 * j)) & 0x3F] : '=';
        }
    }
    return escrito;
}
#endif

} // namespace talonix::teste
