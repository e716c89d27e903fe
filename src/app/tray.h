#pragma once
// The tray icon and its menu: the way back to the main window, a problem on demand, and the only
// way to quit (refused while a forced session runs).
#include <cstdint>
#include <span>
#include <string>

#include "common/result.h"
#include "shell/shell.h"

namespace tallowick {

inline constexpr const char* kTrayTooltip = "Tallowick - Stay sharp!";

// The tray picture carried in the program (a 32 x 32 RGBA PNG).
std::span<const std::uint8_t> tray_icon_png();
// Decodes a PNG into 8-bit RGBA pixels; the error is the decoder's message.
Result<shell::RgbaImage> decode_png_rgba(std::span<const std::uint8_t> png);

// The three items "show", "trigger" and "quit", in that order.
std::vector<shell::TrayMenuItem> tray_menu_items();

// Fatal "Failed to load tray icon: ..." when the embedded picture cannot be decoded.
Status build_tray(shell::Shell& app);
void handle_tray_menu_event(shell::Shell& app, const std::string& item_id);
void handle_tray_icon_event(shell::Shell& app, const shell::TrayIconEvent& event);

}  // namespace tallowick
