/*
 * Checks a page-to-native bridge message before it is parsed: first its length, then one scan that
 * tracks bracket depth outside JSON strings and refuses the first opening past the depth limit.
 */
#include "shell/bridge_message.h"

#include <string>

namespace tallowick::shell {

Status check_bridge_message(std::string_view text) {
    if (text.size() > kMaxBridgeMessageBytes) {
        return err("bridge message refused: larger than " + std::to_string(kMaxBridgeMessageBytes) + " bytes");
    }
    std::size_t depth = 0;
    bool in_string = false;
    bool escaped = false;
    // Inside a string, a backslash escapes the next character, so an escaped quote does not end
    // the string and brackets there are never counted.
    for (const char c : text) {
        if (in_string) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                in_string = false;
            }
            continue;
        }
        switch (c) {
            case '"': in_string = true; break;
            case '[':
            case '{':
                if (++depth > kMaxBridgeMessageDepth) {
                    return err("bridge message refused: nested deeper than " +
                               std::to_string(kMaxBridgeMessageDepth) + " levels");
                }
                break;
            case ']':
            case '}':
                // Extra closings are ignored rather than taking depth below zero, so stray closing
                // brackets cannot give room to later openings.
                if (depth > 0) --depth;
                break;
            default: break;
        }
    }
    return {};
}

}  // namespace tallowick::shell
