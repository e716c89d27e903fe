#include "session_storage/session_storage.h"

#include <dirent.h>
#include <glib.h>
#include <sodium.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>

#include "platform/clock.h"
#include "platform/dirs.h"
#include "platform/fs.h"
#include "platform/protect.h"
#include "session_storage/session_data.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kMarker = "tallowick-sealed-v1:";
constexpr std::size_t kMaxStemUnits = 250;

// Every session-file operation runs whole under this lock.
std::mutex& session_files_lock() {
    static std::mutex m;
    return m;
}

std::string refusal() { return "Failed to resolve session file: the session id is not a valid file name"; }

// UTF-16 code units of valid UTF-8 text: one per code point, two above U+FFFF.
std::size_t utf16_units(std::string_view utf8) {
    std::size_t units = 0;
    for (unsigned char c : utf8) {
        if ((c & 0xC0) != 0x80) units += 1;  // a lead byte starts a code point
        if (c >= 0xF0) units += 1;          // four-byte forms need a surrogate pair
    }
    return units;
}

char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool equals_upper(std::string_view s, std::string_view upper) {
    if (s.size() != upper.size()) return false;
    for (std::size_t i = 0; i < s.size(); ++i)
        if (ascii_upper(s[i]) != upper[i]) return false;
    return true;
}

// CON, PRN, AUX, NUL, and COM / LPT followed by one digit or a superscript one, two or three.
bool is_reserved_device(std::string_view base) {
    for (std::string_view name : {"CON", "PRN", "AUX", "NUL"})
        if (equals_upper(base, name)) return true;
    if (base.size() < 4) return false;
    std::string_view head = base.substr(0, 3), tail = base.substr(3);
    if (!equals_upper(head, "COM") && !equals_upper(head, "LPT")) return false;
    if (tail.size() == 1) return tail[0] >= '0' && tail[0] <= '9';
    return tail == "\xC2\xB9" || tail == "\xC2\xB2" || tail == "\xC2\xB3";
}

bool is_valid_stem(std::string_view id) {
    if (!platform::is_valid_utf8(id)) return false;
    const std::size_t units = utf16_units(id);
    if (units < 1 || units > kMaxStemUnits) return false;
    for (unsigned char c : id) {
        if (c < 32) return false;
        if (std::string_view("<>:\"/\\|?*").find(static_cast<char>(c)) != std::string_view::npos) return false;
    }
    return !is_reserved_device(id.substr(0, id.find('.')));
}

// Names are case-sensitive here, but ids differing only in letter case must share a file: the
// stem is the id's Unicode case folding, locale-independent, so ASCII letters simply go to
// lower case as they always have. None when the folded name is too long for Linux.
std::optional<std::string> file_stem(std::string_view id) {
    gchar* folded = g_utf8_casefold(id.data(), static_cast<gssize>(id.size()));
    std::string stem(folded);
    g_free(folded);
    // A name has at most 255 bytes: with ".json" the stem gets 250 of them.
    if (stem.size() > kMaxStemUnits) return std::nullopt;
    return stem;
}

bool attributes_readable(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0;
}

}  // namespace

fs::path session_data_dir() {
    const platform::ProjectDirs dirs = platform::project_dirs_or_die();
    const fs::path dir = dirs.data_dir / "leetcode_session";
    // Failures are left for the caller's next file operation to meet and report.
    (void)platform::create_private_dir(dirs.data_dir);
    (void)platform::create_private_dir(dir);
    return dir;
}

Result<fs::path> session_file_path(std::string_view session_id) {
    if (!is_valid_stem(session_id)) return err(refusal());
    auto stem = file_stem(session_id);
    if (!stem) return err(refusal());
    return session_data_dir() / (*stem + ".json");
}

Result<std::string> protect_cookies(std::string_view cookie_text) {
    auto sealed = platform::protect_data(cookie_text);
    if (!sealed) return err(sealed.error());
    std::string b64(sodium_base64_ENCODED_LEN(sealed->size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(b64.data(), b64.size(), reinterpret_cast<const unsigned char*>(sealed->data()), sealed->size(),
                      sodium_base64_VARIANT_ORIGINAL);
    b64.resize(std::strlen(b64.c_str()));
    return std::string(kMarker) + b64;
}

Result<std::string> unprotect_cookies(std::string_view stored_value) {
    if (stored_value.substr(0, kMarker.size()) != kMarker) return std::string(stored_value);
    const std::string_view b64 = stored_value.substr(kMarker.size());
    std::string sealed(b64.size() / 4 * 3 + 3, '\0');
    std::size_t len = 0;
    // No end pointer: anything that is not whole, padded Base64 is refused.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(sealed.data()), sealed.size(), b64.data(), b64.size(),
                          nullptr, &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
        return err("Failed to decode session cookies: the stored value is not valid Base64");
    sealed.resize(len);
    auto plain = platform::unprotect_data(sealed);
    if (!plain) return err(plain.error());
    if (!platform::is_valid_utf8(*plain))
        return err("Failed to decode session cookies: stream did not contain valid UTF-8");
    return std::move(*plain);
}

Status store_encrypted_session(std::string_view session_id, std::string_view cookies) {
    std::lock_guard lock(session_files_lock());
    auto path = session_file_path(session_id);
    if (!path) return err(path.error());
    const std::uint64_t now = platform::clock().now_unix_seconds();
    auto stored = protect_cookies(cookies);
    if (!stored) return err(stored.error());
    SessionData data{std::move(*stored), now, now};
    auto text = data.serialize();
    if (!text) return err("Failed to serialize session data: " + text.error());
    if (Status st = platform::write_file_atomic(*path, *text, 0600); !st)
        return err("Failed to write session file: " + st.error());
    return Status::success();
}

Result<std::optional<std::string>> retrieve_encrypted_session(std::string_view session_id) {
    std::lock_guard lock(session_files_lock());
    auto path = session_file_path(session_id);
    if (!path) return err(path.error());
    if (!attributes_readable(*path)) return std::optional<std::string>();
    auto text = platform::read_text_file(*path);
    if (!text) return err("Failed to read session file: " + text.error());
    auto data = SessionData::deserialize(*text);
    if (!data) return err("Failed to deserialize session data: " + data.error());
    auto cookies = unprotect_cookies(data->cookies);
    if (!cookies) return err(cookies.error());

    data->last_accessed = platform::clock().now_unix_seconds();
    bool write_back = true;
    if (data->cookies.substr(0, kMarker.size()) != kMarker) {
        // An old plain value: store it protected from now on.
        if (auto sealed = protect_cookies(*cookies)) data->cookies = std::move(*sealed);
        else write_back = false;
    }
    if (write_back) {
        auto updated = data->serialize();
        if (!updated) return err("Failed to serialize updated session: " + updated.error());
        // A failed write-back leaves the old file, which still reads; the text is answered anyway.
        (void)platform::write_file_atomic(*path, *updated, 0600);
    }
    return std::optional<std::string>(std::move(*cookies));
}

Status delete_encrypted_session(std::string_view session_id) {
    std::lock_guard lock(session_files_lock());
    auto path = session_file_path(session_id);
    if (!path) return err(path.error());
    // An interrupted store's temporary file holds sealed cookies too, and its name does not say
    // whose they are: no leftover outlives a delete.
    platform::remove_leftover_temp_files(path->parent_path());
    if (!attributes_readable(*path)) return Status::success();
    if (Status st = platform::remove_file(*path); !st) return err("Failed to delete session file: " + st.error());
    return Status::success();
}

Status clear_all_encrypted_sessions() {
    std::lock_guard lock(session_files_lock());
    const fs::path dir = session_data_dir();
    if (!attributes_readable(dir)) return Status::success();
    DIR* d = ::opendir(dir.c_str());
    if (!d) return err("Failed to read session directory: " + std::string(std::strerror(errno)));
    struct Closer {
        DIR* d;
        ~Closer() { ::closedir(d); }
    } closer{d};
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(d);
        if (!entry) {
            if (errno != 0) return err("Failed to read directory entry: " + std::string(std::strerror(errno)));
            break;
        }
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        const fs::path p = dir / entry->d_name;
        struct stat st {};
        if (::stat(p.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;  // folders and broken links stay
        if (Status rm = platform::remove_file(p); !rm) return err("Failed to delete session file: " + rm.error());
    }
    return Status::success();
}

}  // namespace tallowick
