#pragma once

#include <QByteArrayView>
#include <QList>
#include <QStringList>

#include <cstddef>

namespace talonix::teste {

// Whether `procurado` is anywhere in the process's private writable memory:
// heap, stacks and anonymous mappings, blocks already freed included. Read
// through the system (/proc/self/mem on Linux, ReadProcessMemory on Windows),
// so freed memory is seen as it is without tripping the address sanitizer.
// The caller keeps `procurado` in read-only memory (a literal), or the search
// finds the caller's own copy.
bool na_memoria(QByteArrayView procurado);

// The bytes of a UTF-16 literal without its terminator, as a QString holds them.
template <std::size_t N> QByteArrayView utf16(const char16_t (&literal)[N])
{
    return { reinterpret_cast<const char*>(literal), static_cast<qsizetype>((N - 1) * sizeof(char16_t)) };
}

template <std::size_t N> QByteArrayView utf8(const char (&literal)[N])
{
    return { literal, static_cast<qsizetype>(N - 1) };
}

#ifndef _WIN32
// Memory of the test's own outside the heap, whose matches the scan below does
// not count: the needles and the buffer the scan reads into would otherwise
// find themselves.
class Pagina {
public:
    explicit Pagina(std::size_t tamanho);
    ~Pagina();
    Pagina(const Pagina&) = delete;
    Pagina& operator=(const Pagina&) = delete;

    char* dados() const { return dados_; }
    std::size_t tamanho() const { return tamanho_; }
    bool contem(quintptr endereco) const;

private:
    std::size_t tamanho_;
    char* dados_;
};

// For each needle, where it occurs in this process's readable memory, as
// "address mapping" lines, outside the pages `excluidas`. Reads every readable
// mapping through /proc/self/mem, freed heap included (AddressSanitizer keeps
// freed blocks in quarantine, unwiped, which makes a forgotten copy certain
// to show).
QList<QStringList> localizar(const QList<QByteArrayView>& agulhas, const QList<const Pagina*>& excluidas);

// Standard base64 of `n` bytes at `de`, written at `para`; returns its length.
// Done by hand so that no heap buffer holds a secret's encoding.
std::size_t base64(const char* de, std::size_t n, char* para);
#endif

} // namespace talonix::teste
