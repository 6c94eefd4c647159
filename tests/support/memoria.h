#pragma once

#include <QByteArrayView>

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

} // namespace talonix::teste
