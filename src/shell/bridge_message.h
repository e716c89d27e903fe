#pragma once
// Bounds of one page → native bridge message. The JSON reader and the copies of what it read
// recurse once per nesting level, so a message is measured before it is parsed: a deeply
// nested one would otherwise overflow the loop thread's stack.
#include <cstddef>
#include <string_view>

#include "common/result.h"

namespace tallowick::shell {

inline constexpr std::size_t kMaxBridgeMessageBytes = 1024 * 1024;
inline constexpr std::size_t kMaxBridgeMessageDepth = 256;

// Success when the text is at most kMaxBridgeMessageBytes long and no array or object in it is
// nested deeper than kMaxBridgeMessageDepth (the outermost one is level 1); else the error text.
// One pass over the text; whether it is valid JSON is the parser's business.
Status check_bridge_message(std::string_view text);

}  // namespace tallowick::shell
