#include "platform/fs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <random>
#include <utility>

namespace tallowick::platform {
namespace {

using FailureHook = std::function<std::string(const std::filesystem::path&)>;
std::mutex g_hook_mutex;
FailureHook g_hook;
FailureHook g_remove_hook;

std::string errno_text(int e) { return std::strerror(e); }

std::string hook_failure(const FailureHook& which, const std::filesystem::path& path) {
    FailureHook hook;
    {
        std::lock_guard lock(g_hook_mutex);
        hook = which;
    }
    return hook ? hook(path) : std::string();
}

// Unique within the folder so concurrent writers of one target never share a temporary file.
std::filesystem::path temp_path_for(const std::filesystem::path& path) {
    thread_local std::mt19937_64 gen{std::random_device{}()};
    char suffix[40];
    std::snprintf(suffix, sizeof suffix, ".%d.%016llx.tmp", static_cast<int>(::getpid()),
                  static_cast<unsigned long long>(gen()));
    std::filesystem::path tmp = path;
    tmp += suffix;
    return tmp;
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
    if (std::string injected = hook_failure(g_hook, path); !injected.empty()) return err(std::move(injected));

    const std::filesystem::path tmp = temp_path_for(path);
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
    if (fd < 0) return err(errno_text(errno));
    auto fail = [&](int e) -> Status {
        ::close(fd);
        ::unlink(tmp.c_str());
        return err(errno_text(e));
    };
    // The umask may have narrowed the mode; the caller's mode is what must hold (e.g. 0600 keys).
    if (::fchmod(fd, static_cast<mode_t>(mode)) != 0) return fail(errno);
    const char* p = content.data();
    std::size_t left = content.size();
    while (left > 0) {
        ssize_t put = ::write(fd, p, left);
        if (put < 0) {
            if (errno == EINTR) continue;
            return fail(errno);
        }
        p += put;
        left -= static_cast<std::size_t>(put);
    }
    if (::fsync(fd) != 0) return fail(errno);
    if (::close(fd) != 0) {
        int e = errno;
        ::unlink(tmp.c_str());
        return err(errno_text(e));
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        int e = errno;
        ::unlink(tmp.c_str());
        return err(errno_text(e));
    }
    // Make the rename itself durable.
    std::filesystem::path dir = path.parent_path();
    if (dir.empty()) dir = ".";
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return Status::success();
}

void set_write_failure_hook(std::function<std::string(const std::filesystem::path&)> hook) {
    std::lock_guard lock(g_hook_mutex);
    g_hook = std::move(hook);
}

Status remove_file(const std::filesystem::path& path) {
    if (std::string injected = hook_failure(g_remove_hook, path); !injected.empty()) return err(std::move(injected));
    if (::unlink(path.c_str()) != 0) return err(errno_text(errno));
    return Status::success();
}

void set_remove_failure_hook(std::function<std::string(const std::filesystem::path&)> hook) {
    std::lock_guard lock(g_hook_mutex);
    g_remove_hook = std::move(hook);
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
