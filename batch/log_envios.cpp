#include "batch/log_envios.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <cerrno>
#include <cstdio>

#ifdef Q_OS_WIN
#include <io.h>
#else
#include <unistd.h>
#endif

namespace talonix {
namespace {

constexpr char bom_utf8[] = "\xEF\xBB\xBF";

QString ficheiro_log()
{
    return QString::fromLatin1(LOG_FILE);
}

// close() only hands the bytes to the system; the row must survive a crash of
// the machine as well, since the next payslip goes out right after it.
bool sincronizar(QFile& f)
{
    if (!f.flush()) {
        return false;
    }
#ifdef Q_OS_WIN
    return _commit(f.handle()) == 0;
#else
    return ::fsync(f.handle()) == 0;
#endif
}

QByteArray campo_csv(const QString& campo)
{
    QByteArray bytes = campo.toUtf8();
    if (!bytes.contains(',') && !bytes.contains('"') && !bytes.contains('\r') && !bytes.contains('\n')) {
        return bytes;
    }
    bytes.replace('"', "\"\"");
    return '"' + bytes + '"';
}

// One CSV row: comma separated, a field quoted (quotes doubled) only when it holds
// a comma, a double quote, CR or LF; ends with LF.
QByteArray linha_csv(const QStringList& campos)
{
    QByteArray linha;
    for (qsizetype i = 0; i < campos.size(); ++i) {
        if (i > 0) {
            linha += ',';
        }
        linha += campo_csv(campos[i]);
    }
    linha += '\n';
    return linha;
}

std::optional<QString> acrescentar(const QByteArray& linha)
{
    const bool existia = QFileInfo::exists(ficheiro_log());
    // Opened through the C library so that the file has a descriptor to sync
    // on every system (Qt keeps none for its own native handles on Windows).
    std::FILE* aberto = std::fopen(LOG_FILE, "ab");
    if (aberto == nullptr) {
        return qt_error_string(errno);
    }
    QFile f;
    if (!f.open(aberto, QIODevice::WriteOnly | QIODevice::Append, QFileDevice::AutoCloseHandle)) {
        std::fclose(aberto);
        return f.errorString();
    }
    QByteArray bytes;
    if (f.size() == 0) {
        bytes += bom_utf8;
    }
    if (!existia) {
        bytes += linha_csv({QStringLiteral("Data/Hora"), QStringLiteral("Ficheiro"), QStringLiteral("Email"),
                            QStringLiteral("Resultado"), QStringLiteral("Mensagem")});
    }
    bytes += linha;
    if (!bytes.isEmpty() && (f.write(bytes) != bytes.size() || !sincronizar(f))) {
        return f.errorString();
    }
    f.close();
    if (f.error() != QFileDevice::NoError) {
        return f.errorString();
    }
    return std::nullopt;
}

} // namespace

std::optional<QString> registar_log(const QString& ficheiro, const QString& email, bool resultado,
                                    const QString& mensagem)
{
    const QString agora = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    return acrescentar(linha_csv({agora, QFileInfo(ficheiro).fileName(), email,
                                  resultado ? QStringLiteral("Sucesso") : QStringLiteral("Falhou"), mensagem}));
}

std::optional<QString> preparar_log()
{
    return acrescentar({});
}

} // namespace talonix
