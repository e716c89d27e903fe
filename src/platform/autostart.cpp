/*
 * Manages an XDG autostart desktop entry for the running program. enable writes a Desktop Entry
 * file under the config home's autostart folder whose Exec line runs the executable followed by
 * the stored arguments. is_enabled reads that file back and answers true only when the entry is
 * not hidden and its Exec program is the same file as the executable. An Exec value goes through
 * two layers, argument quoting with percent doubling and the string escapes applied over the whole
 * line, and reading undoes them in reverse order. The executable comes from the constructor if
 * given, else from /proc/self/exe.
 */
#include "platform/autostart.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "platform/dirs.h"
#include "platform/fs.h"

namespace tallowick::platform {
namespace {

// Writing quotes any argument holding one of these; reading rejects an unquoted argument that
// holds one.
constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";

// Desktop Entry string escapes, applied to the whole value after Exec quoting.
std::string escape_string_value(std::string_view s) {
    std::string out;
    for (char c : s) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            default: out += c;
        }
    }
    return out;
}

// A backslash at the very end is kept as is. "a\sb" becomes "a b", while "\$" stays "\$" so
// parse_desktop_exec can undo its quoting.
std::string unescape_string_value(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\\' || i + 1 == s.size()) {
            out += s[i];
            continue;
        }
        switch (char n = s[++i]) {
            case 's': out += ' '; break;
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case 'r': out += '\r'; break;
            case '\\': out += '\\'; break;
            default:  // not a string escape: left for the Exec quoting layer
                out += '\\';
                out += n;
        }
    }
    return out;
}

// Examples: "50%" comes out unquoted as "50%%"; "my app" becomes "\"my app\""; an empty argument
// becomes "\"\"", since an empty unquoted word would vanish. `always` forces quoting for the
// program.
std::string quote_exec_arg(std::string_view arg, bool always) {
    std::string percent;  // a literal percent sign is "%%" in Exec, quoted or not
    for (char c : arg) {
        percent += c;
        if (c == '%') percent += '%';
    }
    if (!always && !percent.empty() && percent.find_first_of(kReserved) == std::string::npos) return percent;
    std::string out = "\"";
    for (char c : percent) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

// Trailing '\r' is also dropped, so lines ending in CRLF compare the same.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

struct Entry {
    std::optional<std::string> exec;
    std::optional<std::string> hidden;
};

// The keys we need from the "Desktop Entry" group; other groups, comments and keys are skipped.
Entry parse_entry(std::string_view text) {
    Entry entry;
    bool in_main = false;
    // The first Exec and the first Hidden win. A later "[Desktop Entry]" header turns matching
    // back on, so its keys count if the first group lacked them.
    while (!text.empty()) {
        std::size_t nl = text.find('\n');
        std::string_view line = trim(text.substr(0, nl));
        // Without a newline the last line takes the rest of the text, which ends the loop.
        text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
        if (line.empty() || line.front() == '#') continue;
        if (line.front() == '[') {
            in_main = line == "[Desktop Entry]";
            continue;
        }
        if (!in_main) continue;
        std::size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        std::string_view key = trim(line.substr(0, eq));
        std::string value = unescape_string_value(trim(line.substr(eq + 1)));
        if (key == "Exec" && !entry.exec) entry.exec = std::move(value);
        else if (key == "Hidden" && !entry.hidden) entry.hidden = std::move(value);
    }
    return entry;
}

// Equal strings match outright. Otherwise only an absolute path is compared by file identity, and
// any filesystem error, such as a missing file, counts as not the same.
bool same_file(const std::string& a, const std::filesystem::path& b) {
    if (a == b.string()) return true;
    std::error_code ec;
    return std::filesystem::path(a).is_absolute() && std::filesystem::equivalent(a, b, ec) && !ec;
}

}  // namespace

std::string desktop_exec_line(const std::vector<std::string>& argv) {
    std::string line;
    for (std::size_t i = 0; i < argv.size(); ++i) {
        if (i) line += ' ';
        // The program is always quoted: install paths often hold blanks.
        line += quote_exec_arg(argv[i], i == 0);
    }
    return line;
}

std::optional<std::vector<std::string>> parse_desktop_exec(std::string_view value) {
    std::vector<std::string> argv;
    std::size_t i = 0;
    while (true) {
        while (i < value.size() && (value[i] == ' ' || value[i] == '\t' || value[i] == '\n')) ++i;
        if (i == value.size()) break;
        std::string arg;
        if (value[i] == '"') {
            ++i;
            bool closed = false;
            while (i < value.size()) {
                char c = value[i++];
                if (c == '"') {
                    closed = true;
                    break;
                }
                if (c == '\\') {
                    if (i == value.size()) return std::nullopt;
                    c = value[i++];
                    if (c != '"' && c != '`' && c != '$' && c != '\\') return std::nullopt;
                }
                arg += c;
            }
            if (!closed) return std::nullopt;
            // A closing quote must end the argument: "\"a\"b" is rejected.
            if (i < value.size() && value[i] != ' ' && value[i] != '\t' && value[i] != '\n') return std::nullopt;
        } else {
            while (i < value.size() && value[i] != ' ' && value[i] != '\t' && value[i] != '\n') {
                char c = value[i++];
                if (kReserved.find(c) != std::string_view::npos) return std::nullopt;  // must have been quoted
                arg += c;
            }
        }
        std::string unpercent;
        for (std::size_t k = 0; k < arg.size(); ++k) {
            unpercent += arg[k];
            if (arg[k] == '%' && k + 1 < arg.size() && arg[k + 1] == '%') ++k;
        }
        argv.push_back(std::move(unpercent));
    }
    if (argv.empty()) return std::nullopt;
    return argv;
}

// readlink neither terminates the text nor reports truncation, so a result that fills all 4096
// bytes is taken as cut off.
Result<std::filesystem::path> current_executable() {
    std::string buf(4096, '\0');
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return err(std::string("Failed to find the running executable: ") + std::strerror(errno));
    if (static_cast<std::size_t>(n) == buf.size()) return err("Failed to find the running executable: path too long");
    buf.resize(static_cast<std::size_t>(n));
    return std::filesystem::path(buf);
}

XdgAutostart::XdgAutostart(std::vector<std::string> args, std::optional<std::filesystem::path> executable)
    : args_(std::move(args)), executable_(std::move(executable)) {}

std::optional<std::filesystem::path> XdgAutostart::entry_path() {
    auto config = xdg_config_home();
    if (!config) return std::nullopt;
    return *config / "autostart" / "tallowick.desktop";
}

Result<std::filesystem::path> XdgAutostart::executable() const {
    if (executable_) return *executable_;
    return current_executable();
}

// A missing entry file or missing folder means not enabled; any other stat failure is an error. An
// entry whose Hidden trims to "true", that has no Exec, or whose Exec does not parse is also not
// enabled.
Result<bool> XdgAutostart::is_enabled() {
    auto path = entry_path();
    if (!path) return err("Failed to find the autostart folder: neither XDG_CONFIG_HOME nor HOME is an absolute path");
    auto exe = executable();
    if (!exe) return err(exe.error());
    struct stat st {};
    if (::stat(path->c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return false;
        return err("Failed to read autostart entry: " + std::string(std::strerror(errno)));
    }
    auto text = read_text_file(*path);
    if (!text) return err("Failed to read autostart entry: " + text.error());
    Entry entry = parse_entry(*text);
    if (entry.hidden && trim(*entry.hidden) == "true") return false;
    if (!entry.exec) return false;
    auto argv = parse_desktop_exec(*entry.exec);
    // Only the program is compared; the stored arguments are not.
    return argv && same_file((*argv)[0], *exe);
}

Status XdgAutostart::enable() {
    auto path = entry_path();
    if (!path) return err("Failed to find the autostart folder: neither XDG_CONFIG_HOME nor HOME is an absolute path");
    auto exe = executable();
    if (!exe) return err(exe.error());
    std::error_code ec;
    std::filesystem::create_directories(path->parent_path(), ec);
    if (ec) return err("Failed to create autostart folder: " + ec.message());

    // The program comes first, then the arguments given to the constructor, each quoted by
    // desktop_exec_line before the string escapes.
    std::vector<std::string> argv{exe->string()};
    argv.insert(argv.end(), args_.begin(), args_.end());
    std::string content =
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name=Tallowick\n"
        "Exec=" + escape_string_value(desktop_exec_line(argv)) + "\n"
        "Terminal=false\n"
        "X-GNOME-Autostart-enabled=true\n";
    // The entry is written with mode 0644.
    if (Status st = write_file_atomic(*path, content, 0644); !st)
        return err("Failed to write autostart entry: " + st.error());
    return Status::success();
}

}  // namespace tallowick::platform
