#pragma once

#include <QByteArray>
#include <QFileDevice>
#include <QString>

#include <optional>
#include <utility>

// Why a file operation failed, in words the user can act on. The lowest layer
// holds it, since every layer reads or writes files.
namespace talonix {

// The code the platform gave the last failed system call of this thread: errno
// on POSIX, GetLastError() on Windows.
int codigo_do_sistema();

// Sets that code to 0, so that a failure no system call reported (Qt refusing
// on its own) is not blamed on an older, unrelated one.
void limpar_codigo_do_sistema();

// The sentence for the platform's `codigo`: the file is a folder, no permission,
// read-only file system, in use by another program, disk full, does not exist.
// `texto` (the system's or Qt's own description) is kept, in parentheses, only
// for a code without a sentence of its own.
QString razao_do_codigo(int codigo, const QString& texto);

// As razao_do_codigo for a failure on `ficheiro`; a folder in the file's place is
// named as such whatever the code (Windows reports it as a denied access).
QString razao_de_falha(const QString& ficheiro, int codigo, const QString& texto);

// Runs `operacao`, one or more calls on `ficheiro` that together return false on
// failure, and reads the system's code right after it: the reason it failed, or
// nullopt when it succeeded.
template <typename Operacao> std::optional<QString> falha_de(const QFileDevice& ficheiro, Operacao&& operacao)
{
    limpar_codigo_do_sistema();
    if (std::forward<Operacao>(operacao)()) {
        return std::nullopt;
    }
    const int codigo = codigo_do_sistema();
    return razao_de_falha(ficheiro.fileName(), codigo, ficheiro.errorString());
}

struct Leitura {
    QByteArray bytes;
    // Why the file could not be read; nullopt when it was.
    std::optional<QString> erro;
};

// Reads the whole of the file `nome`.
Leitura ler_ficheiro(const QString& nome);

} // namespace talonix
