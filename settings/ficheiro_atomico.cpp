#include "settings/ficheiro_atomico.h"

#include "settings/erro_sistema.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cstdio>

#ifdef Q_OS_WIN
#define WIN32_LEAN_AND_MEAN
#include <io.h>
#include <windows.h>
#else
#include <cerrno>
#include <unistd.h>
#endif

namespace talonix {
namespace {

#ifdef Q_OS_WIN
constexpr int codigo_sem_permissao = ERROR_ACCESS_DENIED;
#else
constexpr int codigo_sem_permissao = EACCES;
#endif

// A name beside `nome` that no other file has: nothing can be overwritten by
// mistake, and a crash leaves at most one stray file.
QString nome_ao_lado(const QString& nome)
{
    return nome + QStringLiteral(".%1").arg(QRandomGenerator::system()->generate64(), 16, 16, QLatin1Char('0'));
}

// Replaces `para` with `de` in one step: a reader sees the old file or the new one.
bool renomear_por_cima(const QString& de, const QString& para)
{
#ifdef Q_OS_WIN
    return MoveFileExW(reinterpret_cast<const wchar_t*>(de.utf16()), reinterpret_cast<const wchar_t*>(para.utf16()),
               MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
        != 0;
#else
    return std::rename(QFile::encodeName(de).constData(), QFile::encodeName(para).constData()) == 0;
#endif
}

// Why the last system call on `nome` failed, in the system's words.
QString razao_do_sistema(const QString& nome)
{
    const int codigo = codigo_do_sistema();
    return razao_de_falha(nome, codigo, codigo == 0 ? QString() : qt_error_string(codigo));
}

bool criar(QFile& novo, const QFileInfo& existente)
{
#ifndef Q_OS_WIN
    // Readable by nobody else until it takes the permissions of the file it replaces.
    if (existente.exists()) {
        return novo.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
#else
    // Windows: the new file takes the folder's access list, as any file made there.
    Q_UNUSED(existente);
#endif
    return novo.open(QIODevice::WriteOnly | QIODevice::NewOnly);
}

} // namespace

// flush() only hands the bytes to the system: after a power cut the file could
// be there but empty.
bool sincronizar(QFile& ficheiro)
{
    if (!ficheiro.flush()) {
        return false;
    }
#ifdef Q_OS_WIN
    // Qt opens by name through a native handle with no C descriptor behind it
    // (handle() is -1); a second writable descriptor on the same file flushes
    // the same system buffers.
    std::FILE* outro = _wfopen(reinterpret_cast<const wchar_t*>(ficheiro.fileName().utf16()), L"ab");
    if (outro == nullptr) {
        return false;
    }
    const bool sincronizado = _commit(_fileno(outro)) == 0;
    std::fclose(outro);
    return sincronizado;
#else
    return ::fsync(ficheiro.handle()) == 0;
#endif
}

std::optional<QString> substituir_ficheiro(const QString& nome, const QByteArray& bytes)
{
    const QFileInfo existente(nome);
    if (existente.isDir()) {
        return razao_de_falha(nome, 0, {});
    }
    // A rename replaces even a file that forbids writing (on POSIX); such a file
    // was made so on purpose.
    if (existente.exists() && !existente.isWritable()) {
        return razao_do_codigo(codigo_sem_permissao, {});
    }
    QFile novo(nome_ao_lado(nome));
    if (auto erro = falha_de(novo, [&] { return criar(novo, existente); })) {
        return erro;
    }
    limpar_codigo_do_sistema();
    const bool escrito = (!existente.exists() || novo.setPermissions(existente.permissions()))
        && novo.write(bytes) == bytes.size() && sincronizar(novo);
    // Read before the clean-up below makes calls of its own. A write cut short
    // after some bytes leaves Qt no text ("Unknown error"): the system's says why.
    std::optional<QString> erro;
    if (!escrito) {
        erro = razao_do_sistema(nome);
    }
    novo.close();
    if (escrito) {
        limpar_codigo_do_sistema();
        if (!renomear_por_cima(novo.fileName(), nome)) {
            erro = razao_do_sistema(nome);
        }
    }
    if (erro) {
        novo.remove();
    }
    return erro;
}

std::optional<QString> pasta_sem_escrita()
{
    QFile sonda(nome_ao_lado(QStringLiteral(".talonix")));
    auto erro = falha_de(sonda, [&] { return sonda.open(QIODevice::WriteOnly | QIODevice::NewOnly); });
    if (!erro) {
        sonda.close();
        sonda.remove();
    }
    return erro;
}

} // namespace talonix
