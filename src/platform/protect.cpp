/*
 * Seals and opens byte strings with libsodium's secretbox under one per-user key kept in a file in
 * the project's data folder. Every call loads the key into a Key that wipes itself when gone;
 * protect_data makes the key on first use, while unprotect_data never does. The sealed form is a
 * random nonce followed by the authenticated ciphertext, so two seals of the same text differ.
 * Threads take turns through a mutex while loading, link() decides between racing processes, and a
 * key file of the wrong length is reported, never replaced.
 */
#include "platform/protect.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "platform/dirs.h"
#include "platform/fs.h"

namespace tallowick::platform {
namespace {

constexpr std::size_t kKeyBytes = crypto_secretbox_KEYBYTES;
static_assert(kKeyBytes == 32);

// Wipes itself so the key does not linger in freed memory.
struct Key {
    std::array<unsigned char, kKeyBytes> bytes{};
    Key() = default;
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    ~Key() { sodium_memzero(bytes.data(), bytes.size()); }
};

Status init_sodium() {
    // The static runs sodium_init once for the process; a failure is kept and reported by every
    // later call.
    static const int rc = sodium_init();  // thread-safe once; 1 means already done
    if (rc < 0) return err("libsodium could not be initialised");
    return Status::success();
}

enum class ReadKey { found, missing, failed };

// cause is filled in for a missing file too, so load_key can hand it on when it may not create a
// key.
ReadKey read_key(const std::filesystem::path& path, Key& key, std::string& cause) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        int e = errno;
        cause = "cannot read key file " + path.string() + ": " + std::strerror(e);
        return e == ENOENT ? ReadKey::missing : ReadKey::failed;
    }
    // One byte more than a key, so an overlong file is seen: a 33-byte file reads 33 bytes and
    // fails the length check below.
    unsigned char buf[kKeyBytes + 1];
    std::size_t have = 0;
    while (have < sizeof buf) {
        ssize_t got = ::read(fd, buf + have, sizeof buf - have);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            int e = errno;
            ::close(fd);
            sodium_memzero(buf, sizeof buf);
            cause = "cannot read key file " + path.string() + ": " + std::strerror(e);
            return ReadKey::failed;
        }
        if (got == 0) break;
        have += static_cast<std::size_t>(got);
    }
    ::close(fd);
    // Short and long files fail alike, e.g. 31 or 33 bytes.
    if (have != kKeyBytes) {
        sodium_memzero(buf, sizeof buf);
        // Never replaced: a new key would make every sealed value unreadable for good.
        cause = "key file " + path.string() + " is damaged";
        return ReadKey::failed;
    }
    std::memcpy(key.bytes.data(), buf, kKeyBytes);
    sodium_memzero(buf, sizeof buf);
    return ReadKey::found;
}

// Puts a fresh key in place whole and durably; of two racing creators exactly one wins and
// nobody sees a half-written key.
Status create_key(const std::filesystem::path& path) {
    // The data folder is made with mode 0700 and the key file below with 0600.
    if (Status dir = create_private_dir(path.parent_path()); !dir)
        return err("cannot create folder " + path.parent_path().string() + ": " + dir.error());
    Key fresh;
    randombytes_buf(fresh.bytes.data(), fresh.bytes.size());
    const std::string_view bytes(reinterpret_cast<const char*>(fresh.bytes.data()), fresh.bytes.size());
    // false: another creator won; use theirs.
    if (auto made = create_file_atomic(path, bytes, 0600); !made)
        return err("cannot create key file " + path.string() + ": " + made.error());
    return Status::success();
}

Result<std::filesystem::path> key_path() {
    auto path = protection_key_path();
    if (!path) return err("the per-user data folder cannot be determined");
    return *path;
}

// Loads the key, making it first when `create` and there is none.
Status load_key(Key& key, bool create) {
    if (Status s = init_sodium(); !s) return s;
    auto path = key_path();
    if (!path) return err(path.error());
    // Threads of this process take turns; other processes are handled by link().
    static std::mutex creating;
    // The lock is held across read, create and second read, so two threads cannot both find the
    // key missing and both create one.
    std::lock_guard lock(creating);
    std::string cause;
    switch (read_key(*path, key, cause)) {
        case ReadKey::found: return Status::success();
        case ReadKey::failed: return err(cause);
        case ReadKey::missing: break;
    }
    if (!create) return err(cause);
    if (Status made = create_key(*path); !made) return made;
    // Read back rather than used from memory: when another process's link won, the key on disk is
    // theirs, not the one just made.
    if (read_key(*path, key, cause) != ReadKey::found) return err(cause);
    return Status::success();
}

}  // namespace

std::optional<std::filesystem::path> protection_key_path() {
    auto dirs = project_dirs();
    if (!dirs) return std::nullopt;
    return dirs->data_dir / "protection.key";
}

Result<std::string> protect_data(std::string_view plain) {
    Key key;
    if (Status s = load_key(key, true); !s) return err("Failed to protect data: " + s.error());
    // Nonce, then MAC and ciphertext: with libsodium's 24-byte nonce and 16-byte MAC, a 5-byte
    // text seals to 45 bytes.
    std::string out(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.size(), '\0');
    auto* nonce = reinterpret_cast<unsigned char*>(out.data());
    randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    if (crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES,
                              reinterpret_cast<const unsigned char*>(plain.data()), plain.size(), nonce,
                              key.bytes.data()) != 0)
        return err("Failed to protect data: encryption failed");
    return out;
}

Result<std::string> unprotect_data(std::string_view sealed) {
    constexpr std::size_t overhead = crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES;
    // Checked before the key is loaded, so input shorter than nonce plus MAC fails without
    // touching the key file.
    if (sealed.size() < overhead) return err("Failed to unprotect data: the protected data is too short");
    Key key;
    // false: with no key file this fails, as a fresh key could open nothing sealed before.
    if (Status s = load_key(key, false); !s) return err("Failed to unprotect data: " + s.error());
    const auto* nonce = reinterpret_cast<const unsigned char*>(sealed.data());
    std::string out(sealed.size() - overhead, '\0');
    // Everything after the nonce is passed, MAC included; a different key or any altered byte
    // makes the check fail.
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(out.data()), nonce + crypto_secretbox_NONCEBYTES,
                                   sealed.size() - crypto_secretbox_NONCEBYTES, nonce, key.bytes.data()) != 0)
        return err("Failed to unprotect data: the data was protected with another key or is damaged");
    return out;
}

}  // namespace tallowick::platform
