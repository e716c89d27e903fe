/*
 * Keeps UserSettings in settings.json inside the configuration folder, converting to and from JSON
 * through the one field table in record(). load_settings and save_settings both take store_mutex,
 * and both reach the disk write through save_locked, so load can save the defaults without locking
 * twice. A missing file gives the defaults and writes them out. An unreadable or unparsable file
 * gives the defaults, prints a message on standard error and is left untouched.
 */
#include "settings/user_settings.h"

#include <cstdio>
#include <mutex>
#include <system_error>

#include <nlohmann/json.hpp>

#include "json/record.h"
#include "platform/fs.h"
#include "settings/config_dir.h"

namespace tallowick {
namespace {

// The table is allocated with new and never deleted, so it outlives static destructors. Field
// order here is the array form's reading order and both writers' output order, and the false flag
// marks selected_topics as a field that may be absent.
const json::Record<UserSettings>& record() {
    // The array form may leave off `selected_topics`.
    static const auto& r = *new json::Record<UserSettings>("UserSettings", 5,
                                              {
                                                  {"start_hour", &UserSettings::start_hour},
                                                  {"end_hour", &UserSettings::end_hour},
                                                  {"problems_per_day", &UserSettings::problems_per_day},
                                                  {"enabled", &UserSettings::enabled},
                                                  {"difficulty", &UserSettings::difficulty},
                                                  {"selected_topics", &UserSettings::selected_topics, false},
                                              });
    return r;
}

// "settings.json" has its own lock, separate from the state store's.
std::mutex& store_mutex() {
    static std::mutex m;
    return m;
}

// format receives cause through its one %s; the flush makes the message appear at once.
void report(const char* format, const std::string& cause) {
    std::fprintf(stderr, format, cause.c_str());
    std::fflush(stderr);
}

// The caller must hold store_mutex. Serializing comes before writing, so text that is not valid
// UTF-8 fails before any write and the old file is kept.
Status save_locked(const UserSettings& settings) {
    const auto path = settings_file_path();
    auto text = serialize_settings_pretty(settings);
    if (!text) return err("Failed to serialize settings: " + text.error());
    if (Status s = platform::write_file_atomic(path, *text); !s)
        return err("Failed to write settings file: " + s.error());
    return {};
}

}  // namespace

std::string UserSettings::serialize() const { return record().write_compact(*this); }

Result<UserSettings> UserSettings::deserialize(std::string_view text) { return record().read_text(text); }

Result<UserSettings> UserSettings::deserialize(const nlohmann::json& value) { return record().read_value(value); }

Result<std::string> serialize_settings_pretty(const UserSettings& settings) { return record().write_pretty(settings); }

std::filesystem::path settings_file_path() { return config_dir() / "settings.json"; }

UserSettings load_settings() {
    std::lock_guard lock(store_mutex());
    const auto path = settings_file_path();
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    // A status error is treated like a missing file: the defaults are returned and a save is
    // tried.
    if (ec || status.type() == std::filesystem::file_type::not_found) {
        UserSettings defaults;
        (void)save_locked(defaults);  // a failed first write is not reported
        return defaults;
    }
    auto text = platform::read_text_file(path);
    if (!text) {
        report("Failed to read settings file: %s, using defaults\n", text.error());
        return UserSettings{};
    }
    auto settings = UserSettings::deserialize(std::string_view(*text));
    if (!settings) {
        report("Failed to parse settings: %s, using defaults\n", settings.error());
        return UserSettings{};
    }
    return std::move(*settings);
}

Status save_settings(const UserSettings& settings) {
    std::lock_guard lock(store_mutex());
    return save_locked(settings);
}

}  // namespace tallowick
