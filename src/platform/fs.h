#pragma once
// Whole-file reading and atomic whole-file writing.
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace tallowick::platform {

// Reads the whole file; the error is the system's description ("No such file or directory").
// Content that is not valid UTF-8 fails with "stream did not contain valid UTF-8".
Result<std::string> read_text_file(const std::filesystem::path& path);

// Writes a temporary file in the same folder, flushes it and renames it over `path`, so a crash
// or a full disk never leaves a half-written file. A symbolic link at `path` is written through
// to its target. A file being replaced keeps its mode, and one whose mode has no write bit is
// not replaced ("Permission denied"); a new file gets `mode` as the umask narrows it. The error
// is the system's description.
Status write_file_atomic(const std::filesystem::path& path, std::string_view content, unsigned mode = 0666);

// Puts a new file with `content` at `path` whole and durably, unless a file is there already:
// answers false then, leaving it untouched. Of two racing creators exactly one answers true.
Result<bool> create_file_atomic(const std::filesystem::path& path, std::string_view content, unsigned mode);

// Removes what interrupted writes left in `dir`: our temporary files whose process has ended,
// and those under this process's id that no write of ours holds. Errors are ignored.
// Both writes above call it for their folder.
void remove_leftover_temp_files(const std::filesystem::path& dir);

// Tests: make the next writes fail. The hook sees the target path and answers an error
// description to fail with, or an empty text to let the write proceed. nullptr removes it.
void set_write_failure_hook(std::function<std::string(const std::filesystem::path&)> hook);

// Removes a file (a folder is refused with the system's "Is a directory"); the error is the
// system's description.
Status remove_file(const std::filesystem::path& path);

// Tests: make the next removals fail, as set_write_failure_hook does for writes.
void set_remove_failure_hook(std::function<std::string(const std::filesystem::path&)> hook);

// Creates a missing folder with mode 0700 (its missing parents with the usual mode); an existing
// folder is left as it is. The error is the system's description.
Status create_private_dir(const std::filesystem::path& path);

bool is_valid_utf8(std::string_view text);

}  // namespace tallowick::platform
