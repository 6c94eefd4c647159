#include "batch/log_envios.h"

#include "settings/erro_sistema.h"

#include <QDateTime>
#include <QFileInfo>
#include <QStringList>

#include <algorithm>
#include <cstdio>
#include <memory>

#ifdef Q_OS_WIN
#include <io.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace talonix {
namespace {

constexpr char bom_utf8[] = "\xEF\xBB\xBF";

QString ficheiro_log() { return QString::fromLatin1(LOG_FILE); }

// Why a call on the log failed; read right after the call, before anything
// else can change the system's code.
QString razao()
{
    const int codigo = codigo_do_sistema();
    return razao_de_falha(ficheiro_log(), codigo, codigo == 0 ? QString() : qt_error_string(codigo));
}

struct FecharFicheiro {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using Ficheiro = std::unique_ptr<std::FILE, FecharFicheiro>;

std::optional<qint64> tamanho(std::FILE* f)
{
#ifdef Q_OS_WIN
    const qint64 bytes = _filelengthi64(_fileno(f));
    return bytes < 0 ? std::nullopt : std::optional<qint64>(bytes);
#else
    struct stat estado { };
    return ::fstat(fileno(f), &estado) != 0 ? std::nullopt : std::optional<qint64>(estado.st_size);
#endif
}

// fclose() only hands the bytes to the system; the row must survive a crash of
// the machine as well, since the next payslip goes out right after it.
bool sincronizar(std::FILE* f)
{
    if (std::fflush(f) != 0) {
        return false;
    }
#ifdef Q_OS_WIN
    return _commit(_fileno(f)) == 0;
#else
    return ::fsync(fileno(f)) == 0;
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

// Whether the log's last line ends with LF, so that a row appended now starts a
// line of its own. A file of only the byte-order mark has no line to end.
std::optional<bool> linha_terminada(std::FILE* f, qint64 bytes)
{
    constexpr std::size_t tamanho_bom = sizeof bom_utf8 - 1;
    char fim[tamanho_bom] {};
    const std::size_t lidos = bytes == qint64(tamanho_bom) ? tamanho_bom : 1;
    if (std::fseek(f, -static_cast<long>(lidos), SEEK_END) != 0
        || std::fread(fim, 1, lidos, f) != lidos
        // Between a read and a write the stream must be positioned again.
        || std::fseek(f, 0, SEEK_END) != 0) {
        return std::nullopt;
    }
    if (lidos == tamanho_bom && std::equal(fim, fim + tamanho_bom, bom_utf8)) {
        return true;
    }
    return fim[lidos - 1] == '\n';
}

// Takes back a write that failed part way: the file is cut to the length it had,
// or removed when the write created it, so that no row is ever half there.
void desfazer(Ficheiro f, bool existia, qint64 bytes)
{
    if (!existia) {
        f.reset();
        std::remove(LOG_FILE);
        return;
    }
#ifdef Q_OS_WIN
    const bool cortado = _chsize_s(_fileno(f.get()), bytes) == 0;
#else
    const bool cortado = ::ftruncate(fileno(f.get()), static_cast<off_t>(bytes)) == 0;
#endif
    if (cortado) {
        sincronizar(f.get());
    }
}

std::optional<QString> acrescentar(const QByteArray& linha)
{
    const bool existia = QFileInfo::exists(ficheiro_log());
    // Written through the C library so that every system gives a descriptor to
    // sync and the code of each failure as it happens. Open for reading too, to
    // see how the file ends; every write still goes to its end.
    limpar_codigo_do_sistema();
    Ficheiro f(std::fopen(LOG_FILE, "a+b"));
    if (!f) {
        return razao();
    }
    // Unbuffered: after a failed write no bytes wait in the stream to be
    // written behind the cut when it closes.
    std::setvbuf(f.get(), nullptr, _IONBF, 0);
    const auto ja_escrito = tamanho(f.get());
    if (!ja_escrito) {
        return razao();
    }
    QByteArray bytes;
    if (*ja_escrito == 0) {
        bytes += bom_utf8;
    } else if (const auto terminada = linha_terminada(f.get(), *ja_escrito); !terminada) {
        return razao();
    } else if (!*terminada) {
        // A line torn by a crash or by another program: the row must not be
        // glued to it.
        bytes += '\n';
    }
    if (!existia) {
        bytes += linha_csv({ QStringLiteral("Data/Hora"), QStringLiteral("Ficheiro"), QStringLiteral("Email"),
            QStringLiteral("Resultado"), QStringLiteral("Mensagem") });
    }
    bytes += linha;
    if (bytes.isEmpty()) {
        return std::nullopt;
    }
    const auto n = static_cast<std::size_t>(bytes.size());
    if (std::fwrite(bytes.constData(), 1, n, f.get()) != n || !sincronizar(f.get())) {
        // A full disk keeps the bytes that fit; the next row, once there is
        // space, would be glued to them.
        const QString motivo = razao();
        desfazer(std::move(f), existia, *ja_escrito);
        return motivo;
    }
    if (std::fclose(f.release()) != 0) {
        return razao();
    }
    return std::nullopt;
}

} // namespace

std::optional<QString> registar_log(
    const QString& ficheiro, const QString& email, bool resultado, const QString& mensagem)
{
    const QString agora = relogio_do_log()().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    return acrescentar(linha_csv({ agora, QFileInfo(ficheiro).fileName(), email,
        resultado ? QStringLiteral("Sucesso") : QStringLiteral("Falhou"), mensagem }));
}

std::optional<QString> preparar_log() { return acrescentar({}); }

std::function<QDateTime()>& relogio_do_log()
{
    static std::function<QDateTime()> relogio = [] { return QDateTime::currentDateTime(); };
    return relogio;
}

} // namespace talonix
