#include "platform/fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <utility>

namespace tallowick::platform {
namespace {

using FailureHook = std::function<std::string(const std::filesystem::path&)>;
// Never destroyed, like the registry below: writes may still run on detached threads while the
// process exits.
struct Hooks {
    std::mutex m;
    FailureHook write;
    FailureHook remove;
};
Hooks& hooks() {
    static auto& h = *new Hooks;
    return h;
}

std::string errno_text(int e) { return std::strerror(e); }

std::string hook_failure(FailureHook Hooks::*which, const std::filesystem::path& path) {
    FailureHook hook;
    {
        std::lock_guard lock(hooks().m);
        hook = hooks().*which;
    }
    return hook ? hook(path) : std::string();
}

// The temporary files this process is writing right now, which no sweep may take.
struct LiveTemps {
    std::mutex m;
    std::set<std::string> paths;
};
LiveTemps& live_temps() {
    static auto& live = *new LiveTemps;
    return live;
}

// "<prefix>.<pid>.<16 hex>.tmp" is a temporary file of ours: this version's prefix is fixed, so
// the name's length does not depend on the target's; earlier versions put the target's name
// there. Answers the writer's process id.
std::optional<pid_t> temp_file_owner(std::string_view name) {
    constexpr std::string_view ext = ".tmp";
    if (name.size() <= ext.size() + 17 || !name.ends_with(ext)) return std::nullopt;
    name.remove_suffix(ext.size());
    for (char c : name.substr(name.size() - 16))
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
    name.remove_suffix(16);
    if (!name.ends_with('.')) return std::nullopt;
    name.remove_suffix(1);
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    const std::string_view digits = name.substr(dot + 1);
    if (digits.empty() || digits.size() > 9) return std::nullopt;
    pid_t pid = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        pid = pid * 10 + (c - '0');
    }
    if (pid <= 0) return std::nullopt;
    return pid;
}

// A file under a fresh temporary name in `dir`, made with `mode` as the umask narrows it; the
// file is removed again when this ends, unless it was renamed away (`renamed`).
class TempFile {
public:
    TempFile() = default;
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile() {
        if (fd_ >= 0) ::close(fd_);
        if (path_.empty()) return;
        auto& live = live_temps();
        std::lock_guard lock(live.m);
        if (!renamed_) ::unlink(path_.c_str());
        live.paths.erase(path_.string());
    }

    Status create(const std::filesystem::path& dir, unsigned mode) {
        thread_local std::mt19937_64 gen{std::random_device{}()};
        auto& live = live_temps();
        for (int attempt = 0; attempt < 8; ++attempt) {
            char name[48];
            std::snprintf(name, sizeof name, ".tallowick.%d.%016llx.tmp", static_cast<int>(::getpid()),
                          static_cast<unsigned long long>(gen()));
            std::filesystem::path p = dir / name;
            // Registered before the file exists, so a sweep that sees the file knows it is live.
            {
                std::lock_guard lock(live.m);
                if (!live.paths.insert(p.string()).second) continue;
            }
            fd_ = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
            if (fd_ >= 0) {
                path_ = std::move(p);
                return Status::success();
            }
            const int e = errno;
            {
                std::lock_guard lock(live.m);
                live.paths.erase(p.string());
            }
            if (e != EEXIST) return err(errno_text(e));
        }
        return err(errno_text(EEXIST));
    }

    int fd() const { return fd_; }
    const std::filesystem::path& path() const { return path_; }

    // Writes all of `content`, flushes it to the disk and closes the file.
    Status write_and_close(std::string_view content) {
        const char* p = content.data();
        std::size_t left = content.size();
        while (left > 0) {
            ssize_t put = ::write(fd_, p, left);
            if (put < 0) {
                if (errno == EINTR) continue;
                return err(errno_text(errno));
            }
            p += put;
            left -= static_cast<std::size_t>(put);
        }
        if (::fsync(fd_) != 0) return err(errno_text(errno));
        const int rc = ::close(fd_);
        fd_ = -1;
        if (rc != 0) return err(errno_text(errno));
        return Status::success();
    }

    Status rename_to(const std::filesystem::path& target) {
        auto& live = live_temps();
        std::lock_guard lock(live.m);
        if (::rename(path_.c_str(), target.c_str()) != 0) return err(errno_text(errno));
        renamed_ = true;
        return Status::success();
    }

private:
    std::filesystem::path path_;
    int fd_ = -1;
    bool renamed_ = false;
};

// Makes a new or changed name in `dir` durable.
void sync_dir(const std::filesystem::path& dir) {
    int dfd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
}

// Follows symbolic links from `path` to the name that is to be replaced (which may not exist).
Result<std::filesystem::path> link_target(std::filesystem::path path) {
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
        std::error_code ec;
        std::filesystem::path to = std::filesystem::read_symlink(path, ec);
        if (ec) return err(errno_text(ec.value()));
        path = to.is_absolute() ? to : path.parent_path() / to;
    }
    return err(errno_text(ELOOP));
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t n = text.size(), i = 0;
    while (i < n) {
        unsigned char c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t len;
        unsigned char lo = 0x80, hi = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            if (c == 0xE0) lo = 0xA0;       // overlong
            if (c == 0xED) hi = 0x9F;       // surrogates
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            if (c == 0xF0) lo = 0x90;       // overlong
            if (c == 0xF4) hi = 0x8F;       // above U+10FFFF
        } else {
            return false;
        }
        if (n - i < len) return false;
        if (s[i + 1] < lo || s[i + 1] > hi) return false;
        for (std::size_t k = 2; k < len; ++k)
            if (s[i + k] < 0x80 || s[i + k] > 0xBF) return false;
        i += len;
    }
    return true;
}

Result<std::string> read_text_file(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return err(errno_text(errno));
    std::string content;
    char buf[65536];
    for (;;) {
        ssize_t got = ::read(fd, buf, sizeof buf);
        if (got < 0) {
            if (errno == EINTR) continue;
            int e = errno;
            ::close(fd);
            return err(errno_text(e));
        }
        if (got == 0) break;
        content.append(buf, static_cast<std::size_t>(got));
    }
    ::close(fd);
    if (!is_valid_utf8(content)) return err("stream did not contain valid UTF-8");
    return content;
}

Status write_file_atomic(const std::filesystem::path& path, std::string_view content, unsigned mode) {
    if (std::string injected = hook_failure(&Hooks::write, path); !injected.empty()) return err(std::move(injected));

    auto target = link_target(path);
    if (!target) return err(target.error());
    struct stat old {};
    const bool replacing = ::stat(target->c_str(), &old) == 0 && S_ISREG(old.st_mode);
    // Judged by the mode, not by access(): root may write anything, but the user's read-only
    // mark still says "keep this file as it is".
    if (replacing && (old.st_mode & 0222) == 0) return err(errno_text(EACCES));

    const std::filesystem::path dir = target->parent_path();
    remove_leftover_temp_files(dir);
    TempFile tmp;
    if (Status made = tmp.create(dir, mode); !made) return made;
    if (replacing && ::fchmod(tmp.fd(), old.st_mode & 07777) != 0) return err(errno_text(errno));
    if (Status put = tmp.write_and_close(content); !put) return put;
    if (Status moved = tmp.rename_to(*target); !moved) return moved;
    sync_dir(dir);
    return Status::success();
}

Result<bool> create_file_atomic(const std::filesystem::path& path, std::string_view content, unsigned mode) {
    const std::filesystem::path dir = path.parent_path();
    remove_leftover_temp_files(dir);
    TempFile tmp;
    if (Status made = tmp.create(dir, mode); !made) return err(made.error());
    if (Status put = tmp.write_and_close(content); !put) return err(put.error());
    // link() never replaces a name, so of two racing creators exactly one wins.
    if (::link(tmp.path().c_str(), path.c_str()) != 0) {
        if (errno == EEXIST) return false;
        return err(errno_text(errno));
    }
    sync_dir(dir);
    return true;
}

void remove_leftover_temp_files(const std::filesystem::path& dir) {
    DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
    if (!d) return;
    const pid_t self = ::getpid();
    auto& live = live_temps();
    while (const dirent* entry = ::readdir(d)) {
        const auto owner = temp_file_owner(entry->d_name);
        if (!owner) continue;
        // Another process's file is a leftover only once that process is gone.
        if (*owner != self && (::kill(*owner, 0) == 0 || errno != ESRCH)) continue;
        const std::filesystem::path p = dir / entry->d_name;
        struct stat st {};
        if (::lstat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        // Our own id: a file that none of our writes holds is from an earlier process with our id.
        std::lock_guard lock(live.m);
        if (live.paths.count(p.string()) == 0) ::unlink(p.c_str());
    }
    ::closedir(d);
}

void set_write_failure_hook(std::function<std::string(const std::filesystem::path&)> hook) {
    std::lock_guard lock(hooks().m);
    hooks().write = std::move(hook);
}

Status remove_file(const std::filesystem::path& path) {
    if (std::string injected = hook_failure(&Hooks::remove, path); !injected.empty()) return err(std::move(injected));
    if (::unlink(path.c_str()) != 0) return err(errno_text(errno));
    return Status::success();
}

void set_remove_failure_hook(std::function<std::string(const std::filesystem::path&)> hook) {
    std::lock_guard lock(hooks().m);
    hooks().remove = std::move(hook);
}

Status create_private_dir(const std::filesystem::path& path) {
    std::error_code ec;
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
    if (::mkdir(path.c_str(), 0700) == 0) return Status::success();
    int e = errno;
    struct stat st {};
    if (e == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return Status::success();
    return err(errno_text(e == EEXIST ? ENOTDIR : e));
}

}  // namespace tallowick::platform
