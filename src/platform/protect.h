#pragma once
// Data protection for the current user: bytes sealed here open only with this user's key.
// XSalsa20-Poly1305 (libsodium secretbox) with a random 32-byte key, made on first use as
// "protection.key" (mode 0600) in the data folder (mode 0700 when we create it).
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace tallowick::platform {

// nonce || box. Fails with "Failed to protect data: <cause>".
Result<std::string> protect_data(std::string_view plain);

// The bytes that protect_data sealed. Another user's key, a damaged text or no key at all fails
// with "Failed to unprotect data: <cause>".
Result<std::string> unprotect_data(std::string_view sealed);

// Where the key lives; none when the data folder cannot be determined.
std::optional<std::filesystem::path> protection_key_path();

}  // namespace tallowick::platform
