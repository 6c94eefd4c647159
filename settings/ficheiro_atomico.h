#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

class QFile;

// Writing files that must never be left half written, and finding out whether
// the working directory takes files at all.
namespace talonix {

// Flushes `ficheiro`, open for writing, and waits until the system has its bytes
// on disk; false when either fails.
bool sincronizar(QFile& ficheiro);

// Writes `bytes` as the whole of the file `nome`: into a new file beside it, put
// on disk, then renamed over `nome` in one step. On failure `nome` is as it was,
// nothing is left beside it, and the reason is returned, from the system's code
// of the step that failed, read before anything is cleaned up.
[[nodiscard]] std::optional<QString> substituir_ficheiro(const QString& nome, const QByteArray& bytes);

// Why no file can be created in the working directory (tried with a file that is
// removed at once); nullopt when one can.
[[nodiscard]] std::optional<QString> pasta_sem_escrita();

} // namespace talonix
