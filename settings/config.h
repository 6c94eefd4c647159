#pragma once

#include <QString>
#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <string_view>

namespace talonix {

inline constexpr auto CONFIG_FILE = "config.json";

// The settings object: a JSON object of text values that keeps its members in
// file order. The loader guarantees that every value is text.
using Config = nlohmann::ordered_json;

struct ConfigCarregada {
    Config config = Config::object();
    // Why the file could not be used; empty when it was read (or absent).
    QString erro;
};

// Reads CONFIG_FILE from the working directory. A missing file gives an empty
// object. An unreadable file (not UTF-8 JSON, not an object, a value that is
// neither text, number nor null) gives an empty object and the reason; the file
// is left as it is. Numbers become their decimal text and nulls count as absent.
ConfigCarregada carregar_config();

// The settings held in `bytes`, the contents of a settings file, with the same
// results as carregar_config.
ConfigCarregada interpretar_config(const QByteArray& bytes);

// A new settings object with the eight keys of chaves::ordem, in that order,
// each with its text in `valores` (the empty text when it is not there).
Config nova_config(const std::map<std::string_view, QString>& valores);

// When CONFIG_FILE exists but could not be read as settings, keeps its bytes as
// config.json.bak, so that a save over it loses nothing the user wrote there.
// An existing config.json.bak is never replaced: one with the same bytes counts
// as this copy, any other makes this fail. The reason when there is no copy.
[[nodiscard]] std::optional<QString> guardar_copia_ilegivel();

// Writes `cfg` as the whole of CONFIG_FILE, atomically: on failure the previous
// file is intact and the reason is returned.
[[nodiscard]] std::optional<QString> guardar_config(const Config& cfg);

// The bytes that guardar_config writes, with the given line end.
QByteArray serializar_config(const Config& cfg, std::string_view fim_de_linha);

// The value of `chave` as text; empty when absent. A leading U+FEFF is part of
// the value.
QString valor(const Config& cfg, std::string_view chave);

} // namespace talonix
