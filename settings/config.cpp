/*
 * Turns the bytes of the settings file into a JSON object of text values, and back. Loading is a
 * chain: strip the byte-order mark, parse, require an object, make the values text, then fill
 * current keys from legacy ones; a failing step ends it with an empty object and a reason. Keeping
 * a copy of an unusable file runs the same chain to decide whether one is needed. Saving does not
 * make that copy, so a caller has to ask for it first.
 */
#include "settings/config.h"

#include "settings/chaves.h"
#include "settings/erro_sistema.h"
#include "settings/ficheiro_atomico.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

namespace talonix {
namespace {

#ifdef Q_OS_WIN
constexpr std::string_view fim_de_linha_nativo = "\r\n";
#else
constexpr std::string_view fim_de_linha_nativo = "\n";
#endif

constexpr std::string_view bom_utf8 = "\xEF\xBB\xBF";

// QString::fromUtf8 drops a byte-order mark at the start of a text; in a value
// it is a character like any other, which a save must write back.
QString de_utf8(std::string_view texto)
{
    QStringDecoder utf8(
        QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    return utf8.decode(QByteArrayView(texto.data(), static_cast<qsizetype>(texto.size())));
}

QString posicao_do_erro(const std::string& texto, std::size_t byte)
{
    int linha = 1;
    int coluna = 1;
    for (std::size_t i = 0; i + 1 < byte && i < texto.size(); ++i) {
        if (texto[i] == '\n') {
            ++linha;
            coluna = 1;
        } else {
            ++coluna;
        }
    }
    return QStringLiteral("o conteúdo não é JSON válido (linha %1, coluna %2)").arg(linha).arg(coluna);
}

// Numbers become their decimal text and nulls are dropped, so that every reader
// sees text; any other kind of value makes the file unusable.
QString normalizar_valores(Config& cfg)
{
    for (auto it = cfg.begin(); it != cfg.end();) {
        if (it->is_null()) {
            // erase returns the member after the removed one; advancing again would leave that one
            // unchecked.
            it = cfg.erase(it);
            continue;
        }
        if (it->is_number()) {
            *it = it->dump();
        } else if (!it->is_string()) {
            return QStringLiteral("o valor de \"%1\" não é texto").arg(de_utf8(it.key()));
        }
        ++it;
    }
    return {};
}

void migrar_chaves_antigas(Config& cfg)
{
    for (const auto& [antiga, atual] : chaves::legado) {
        const std::string chave_antiga { antiga };
        const std::string chave_atual { atual };
        if (cfg.contains(chave_antiga) && !cfg.contains(chave_atual)) {
            cfg[chave_atual] = cfg[chave_antiga];
        }
    }
    const std::string utilizador { chaves::utilizador_smtp };
    // Runs after the legacy pairs, so a file with only email_envio first gets email_remetente and
    // then the same text here. A login that is present but empty stays empty.
    if (!cfg.contains(utilizador)) {
        cfg[utilizador] = cfg.value(std::string { chaves::email_remetente }, std::string {});
    }
}

} // namespace

ConfigCarregada carregar_config()
{
    const QString nome = QString::fromLatin1(CONFIG_FILE);
    if (!QFile::exists(nome)) {
        return {};
    }
    const Leitura leitura = ler_ficheiro(nome);
    if (leitura.erro) {
        return { Config::object(), *leitura.erro };
    }
    return interpretar_config(leitura.bytes);
}

ConfigCarregada interpretar_config(const QByteArray& bytes)
{
    std::string texto = bytes.toStdString();
    // Removed before parsing so that a parse error's byte position and `texto` count from the same
    // start.
    if (texto.starts_with(bom_utf8)) {
        texto.erase(0, bom_utf8.size());
    }

    Config cfg;
    try {
        cfg = Config::parse(texto);
    } catch (const nlohmann::json::parse_error& e) {
        return { Config::object(), posicao_do_erro(texto, e.byte) };
    } catch (const nlohmann::json::out_of_range&) {
        // A number beyond the range of a double, such as 1e400.
        return { Config::object(), QStringLiteral("o conteúdo tem um número fora dos limites") };
    } catch (const nlohmann::json::exception&) {
        // Whatever else the library refuses is no settings file either.
        return { Config::object(), QStringLiteral("o conteúdo não é JSON válido") };
    }
    // Valid JSON such as [] gets this far; the steps below use members by key, which the library
    // refuses on an array.
    if (!cfg.is_object()) {
        return { Config::object(), QStringLiteral("o conteúdo não é um objeto JSON") };
    }
    if (QString erro = normalizar_valores(cfg); !erro.isEmpty()) {
        return { Config::object(), erro };
    }
    // Has to follow the normalisation: with "servidor": null beside a text in smtp_server, the
    // null is gone by now and the legacy text is taken.
    migrar_chaves_antigas(cfg);
    return { std::move(cfg), {} };
}

Config nova_config(const std::map<std::string_view, QString>& valores)
{
    Config cfg = Config::object();
    // Walks `ordem` rather than `valores`, because the map sorts by key while the object keeps the
    // order of insertion. A key outside `ordem` is ignored.
    for (const auto chave : chaves::ordem) {
        const auto it = valores.find(chave);
        cfg[std::string { chave }] = it == valores.end() ? std::string {} : it->second.toStdString();
    }
    return cfg;
}

std::optional<QString> guardar_copia_ilegivel()
{
    const QString nome = QString::fromLatin1(CONFIG_FILE);
    if (!QFileInfo(nome).isFile()) {
        return std::nullopt;
    }
    const Leitura original = ler_ficheiro(nome);
    if (original.erro) {
        return QStringLiteral("não foi possível ler config.json para o copiar: %1").arg(*original.erro);
    }
    const QByteArray& bytes = original.bytes;
    if (interpretar_config(bytes).erro.isEmpty()) {
        return std::nullopt;
    }
    QFile copia(nome + QStringLiteral(".bak"));
    if (copia.exists()) {
        // An earlier attempt may have made this very copy; any other is never replaced.
        if (copia.open(QIODevice::ReadOnly) && copia.readAll() == bytes) {
            return std::nullopt;
        }
        return QStringLiteral("config.json não pôde ser lido e já existe outro config.json.bak, "
                              "que não é substituído");
    }
    if (const auto erro = falha_de(copia, [&] { return copia.open(QIODevice::WriteOnly | QIODevice::NewOnly); })) {
        return QStringLiteral("não foi possível criar config.json.bak: %1").arg(*erro);
    }
    // flush is part of the operation so that a full disk can show up here. A partial copy has to
    // go: the next attempt would find different bytes in it and refuse to continue.
    if (const auto erro = falha_de(copia, [&] { return copia.write(bytes) == bytes.size() && copia.flush(); })) {
        copia.remove();
        return QStringLiteral("não foi possível escrever config.json.bak: %1").arg(*erro);
    }
    return std::nullopt;
}

QByteArray serializar_config(const Config& cfg, std::string_view fim_de_linha)
{
    // Same layout as Python's json.dump(cfg, f, indent=4, ensure_ascii=False):
    // non-ASCII text as itself, only what JSON requires escaped.
    const std::string json = cfg.dump(4, ' ', false, nlohmann::json::error_handler_t::replace);
    QByteArray bytes;
    bytes.reserve(static_cast<qsizetype>(json.size()));
    for (const char c : json) {
        // Line breaks inside values are already escaped as a backslash and an n, so a raw one is
        // layout and the values stay untouched.
        if (c == '\n') {
            bytes.append(fim_de_linha.data(), static_cast<qsizetype>(fim_de_linha.size()));
        } else {
            bytes.append(c);
        }
    }
    return bytes;
}

std::optional<QString> guardar_config(const Config& cfg)
{
    return substituir_ficheiro(QString::fromLatin1(CONFIG_FILE), serializar_config(cfg, fim_de_linha_nativo));
}

QString valor(const Config& cfg, std::string_view chave)
{
    if (!cfg.is_object()) {
        return {};
    }
    const auto it = cfg.find(std::string { chave });
    // get_ref throws on a value of another type, which a Config that did not come from the loader
    // can hold.
    if (it == cfg.end() || !it->is_string()) {
        return {};
    }
    return de_utf8(it->get_ref<const std::string&>());
}

} // namespace talonix
