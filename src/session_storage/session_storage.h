#pragma once
// The session folder, session file naming, cookie protection and the four session-file
// operations behind the "..._encrypted_session" commands. All file work is under one lock.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace tallowick {

// $XDG_DATA_HOME/tallowick/leetcode_session, created with its parents (failure ignored).
std::filesystem::path session_data_dir();
// Refuses ids that are not plain file-name stems, before any folder is touched.
Result<std::filesystem::path> session_file_path(std::string_view session_id);

// Stored form of a cookie text and back (a value without the marker is the text itself).
Result<std::string> protect_cookies(std::string_view cookie_text);
Result<std::string> unprotect_cookies(std::string_view stored_value);

Status store_encrypted_session(std::string_view session_id, std::string_view cookies);
// The cookie text, or none when there is no file.
Result<std::optional<std::string>> retrieve_encrypted_session(std::string_view session_id);
Status delete_encrypted_session(std::string_view session_id);
Status clear_all_encrypted_sessions();

}  // namespace tallowick
