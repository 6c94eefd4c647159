#pragma once

#include <QDateTime>
#include <QString>

#include <functional>
#include <optional>

namespace talonix {

inline constexpr auto LOG_FILE = "log_envios.csv";

// Appends one row for a handled payslip to LOG_FILE in the working directory:
// local time, the PDF's base name, the address (or "-"), "Sucesso"/"Falhou" and
// the outcome text. The row is on disk when this returns; on failure the reason
// is returned, the file is as it was (a row is never left half written) and the
// caller must not go on as if the row existed. A last line left without its end
// (by a crash or another program) is ended first.
[[nodiscard]] std::optional<QString> registar_log(
    const QString& ficheiro, const QString& email, bool resultado, const QString& mensagem);

// Makes sure LOG_FILE can take rows before a batch sends anything: opens it for
// appending (writing the byte-order mark and header a new file starts with) and
// closes it. Returns the reason when it cannot.
[[nodiscard]] std::optional<QString> preparar_log();

// Where a row's local date and time come from: the system's clock. Tests put
// in a fixed time, so that whole rows compare byte for byte; the product never
// changes it.
std::function<QDateTime()>& relogio_do_log();

} // namespace talonix
