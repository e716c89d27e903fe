#pragma once
// The user settings store: "settings.json" in the configuration folder, under its own lock.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "common/result.h"

namespace tallowick {

struct UserSettings {
    std::uint32_t start_hour = 9;
    std::uint32_t end_hour = 22;
    std::uint32_t problems_per_day = 4;
    bool enabled = true;
    std::string difficulty = "all";
    std::vector<std::string> selected_topics;

    // Compact JSON: {"start_hour":9,...,"selected_topics":[]} (bytes that are not UTF-8 are
    // written as U+FFFD, so the answer is always valid JSON).
    std::string serialize() const;
    // Text form (files): messages end with " at line L column C".
    static Result<UserSettings> deserialize(std::string_view text);
    // Value form (the "settings" command argument): messages carry no position.
    static Result<UserSettings> deserialize(const nlohmann::json& value);

    friend bool operator==(const UserSettings&, const UserSettings&) = default;
};

std::filesystem::path settings_file_path();
UserSettings load_settings();
Status save_settings(const UserSettings& settings);

// The pretty file text of the record; fails only for a text that is not valid UTF-8.
Result<std::string> serialize_settings_pretty(const UserSettings& settings);

}  // namespace tallowick
