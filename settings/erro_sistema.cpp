/*
 * Turns the error code of a failed file operation into a Portuguese sentence for the user. The
 * codes of Windows and POSIX are first reduced to one set of causes, and the sentence is chosen by
 * cause, so both platforms share their wording. The code is state of the thread that a later
 * system call may overwrite, so it is cleared before an operation and read straight after it, as
 * ler_ficheiro does through falha_de.
 */
#include "settings/erro_sistema.h"

#include <QFile>
#include <QFileInfo>

#ifdef Q_OS_WIN
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
// MinGW-w64's winerror.h lacks it; Windows has had it since XP.
#ifndef ERROR_DISK_QUOTA_EXCEEDED
#define ERROR_DISK_QUOTA_EXCEEDED 1295L
#endif
#else
#include <cerrno>
#endif

namespace talonix {
namespace {

// No Windows code below maps to Pasta; there it comes only from the folder check in
// razao_de_falha.
enum class Causa { Pasta, Permissao, SoLeitura, EmUso, DiscoCheio, Grande, NaoExiste, Outra };

Causa causa(int codigo)
{
    switch (codigo) {
#ifdef Q_OS_WIN
    case ERROR_ACCESS_DENIED:
        return Causa::Permissao;
    case ERROR_WRITE_PROTECT:
        return Causa::SoLeitura;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        return Causa::EmUso;
    case ERROR_HANDLE_DISK_FULL:
    case ERROR_DISK_FULL:
    case ERROR_DISK_QUOTA_EXCEEDED:
        return Causa::DiscoCheio;
    case ERROR_FILE_TOO_LARGE:
        return Causa::Grande;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return Causa::NaoExiste;
#else
    case EISDIR:
        return Causa::Pasta;
    case EACCES:
    case EPERM:
        return Causa::Permissao;
    case EROFS:
        return Causa::SoLeitura;
    case ETXTBSY:
    case EBUSY:
        return Causa::EmUso;
    case ENOSPC:
    case EDQUOT:
        return Causa::DiscoCheio;
    // A limit on the size of the process's files, or the file system's own.
    case EFBIG:
        return Causa::Grande;
    case ENOENT:
    case ENOTDIR:
        return Causa::NaoExiste;
#endif
    // Code 0 also lands here; frase then tells it apart from a system code that has no sentence.
    default:
        return Causa::Outra;
    }
}

QString frase(Causa c, int codigo, const QString& texto)
{
    switch (c) {
    case Causa::Pasta:
        return QStringLiteral("o ficheiro é uma pasta");
    case Causa::Permissao:
        return QStringLiteral("sem permissão para aceder ao ficheiro");
    case Causa::SoLeitura:
        return QStringLiteral("o sistema de ficheiros só permite leitura");
    case Causa::EmUso:
        return QStringLiteral("o ficheiro está a ser usado por outro programa");
    case Causa::DiscoCheio:
        return QStringLiteral("o disco está cheio");
    case Causa::Grande:
        return QStringLiteral("o ficheiro ultrapassa o tamanho máximo que o sistema permite");
    case Causa::NaoExiste:
        return QStringLiteral("o ficheiro ou a pasta não existe");
    case Causa::Outra:
        break;
    }
    // No system call failed: Qt refused on its own and only its text says why.
    if (codigo == 0) {
        return texto.isEmpty() ? QStringLiteral("erro ao aceder ao ficheiro")
                               : QStringLiteral("erro ao aceder ao ficheiro (%1)").arg(texto);
    }
    // On Linux, code 5 with the text "Input/output error" gives "erro do sistema (código 5:
    // Input/output error)"; without a text only the number is shown.
    return texto.isEmpty() ? QStringLiteral("erro do sistema (código %1)").arg(codigo)
                           : QStringLiteral("erro do sistema (código %1: %2)").arg(QString::number(codigo), texto);
}

} // namespace

int codigo_do_sistema()
{
#ifdef Q_OS_WIN
    return static_cast<int>(GetLastError());
#else
    return errno;
#endif
}

void limpar_codigo_do_sistema()
{
#ifdef Q_OS_WIN
    SetLastError(0);
#else
    errno = 0;
#endif
}

QString razao_do_codigo(int codigo, const QString& texto) { return frase(causa(codigo), codigo, texto); }

QString razao_de_falha(const QString& ficheiro, int codigo, const QString& texto)
{
    // isDir makes system calls of its own, which may change the thread's code; `codigo` was
    // captured by the caller beforehand, so the sentence still fits the original failure.
    return frase(QFileInfo(ficheiro).isDir() ? Causa::Pasta : causa(codigo), codigo, texto);
}

Leitura ler_ficheiro(const QString& nome)
{
    QFile ficheiro(nome);
    Leitura leitura;
    leitura.erro = falha_de(ficheiro, [&] {
        if (!ficheiro.open(QIODevice::ReadOnly)) {
            return false;
        }
        // readAll has no failure result: an empty array may be an empty file, and an error midway
        // can leave part of the contents. Only error() tells these apart, so callers must check
        // `erro` before using `bytes`.
        leitura.bytes = ficheiro.readAll();
        return ficheiro.error() == QFileDevice::NoError;
    });
    return leitura;
}

} // namespace talonix
