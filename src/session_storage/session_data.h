#pragma once
// One stored service session: "{id}.json" in the session folder.
#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.h"

namespace tallowick {

struct SessionData {
    std::string cookies;  // stored form: marker + Base64 of the sealed bytes (or plain, if old)
    std::uint64_t created_at = 0;
    std::uint64_t last_accessed = 0;

    // Pretty text of exactly five lines, no newline at the end; fails only for cookies that
    // are not valid UTF-8.
    Result<std::string> serialize() const;
    // Strict text form; messages name the fault with line and column.
    static Result<SessionData> deserialize(std::string_view text);

    friend bool operator==(const SessionData&, const SessionData&) = default;
};

}  // namespace tallowick
