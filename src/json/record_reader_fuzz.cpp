// libFuzzer target: the text-form reader of the three stored records. Besides never crashing,
// whatever reads must write and read back as the same record, and a text read both as text
// and as a parsed value must give the same record.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "session_storage/session_data.h"
#include "settings/app_state.h"
#include "settings/user_settings.h"

namespace {

using namespace tallowick;

void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

void check_position(const std::string& message) {
    check(message.find(" at line ") != std::string::npos && message.find(" column ") != std::string::npos,
          "a text-form message names its position");
}

template <class T, class Read, class Write>
void round_trip(const Result<T>& first, Read read, Write write) {
    if (!first) {
        check_position(first.error());
        return;
    }
    auto text = write(*first);
    if (!text) return;  // only text that is not UTF-8, which the reader never yields
    auto again = read(*text);
    check(again.ok(), "written text reads back");
    check(*again == *first, "written text reads back unchanged");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    round_trip(parse_app_state(text), [](std::string_view t) { return parse_app_state(t); },
               [](const AppState& s) { return serialize_app_state(s); });

    const auto settings = UserSettings::deserialize(text);
    round_trip(settings, [](std::string_view t) { return UserSettings::deserialize(t); },
               [](const UserSettings& s) { return serialize_settings_pretty(s); });
    if (settings) {
        auto compact = UserSettings::deserialize(std::string_view(settings->serialize()));
        check(compact.ok() && *compact == *settings, "compact text reads back unchanged");
    }

    round_trip(SessionData::deserialize(text), [](std::string_view t) { return SessionData::deserialize(t); },
               [](const SessionData& d) { return d.serialize(); });

    // The value form: nlohmann keeps the last of duplicate keys, skips a byte order mark and
    // stops at NUL, so only agreement where both forms read is checked.
    auto value = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
    if (!value.is_discarded()) {
        auto from_value = UserSettings::deserialize(value);
        if (from_value) {
            auto back = UserSettings::deserialize(std::string_view(from_value->serialize()));
            check(back.ok() && *back == *from_value, "value form result writes and reads back");
        }
        if (settings && from_value) check(*settings == *from_value, "text and value form agree");
    }
    return 0;
}
