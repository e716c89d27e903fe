/*
 * Takes an exclusive, non-blocking flock on tallowick.lock in the project config folder, creating
 * the folder and the file as needed. The result reports Held, HeldByOther or Unavailable, the last
 * with a path and reason text. A Held object owns the descriptor, so the lock lasts until the
 * object, or the one it was moved into, is destroyed.
 */
#include "platform/folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "platform/dirs.h"

namespace tallowick::platform {

FolderLock FolderLock::take() {
    auto dirs = project_dirs();
    if (!dirs) return FolderLock(Outcome::Unavailable, -1);
    return take_in(dirs->config_dir);
}

FolderLock FolderLock::take_in(const std::filesystem::path& folder) {
    std::error_code ec;
    // The error code is dropped here. If the folder is still missing, open fails and that becomes
    // Unavailable with its reason.
    std::filesystem::create_directories(folder, ec);
    // Close-on-exec: the web processes the program starts must not inherit (and keep) the lock.
    const auto path = folder / "tallowick.lock";
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return FolderLock(Outcome::Unavailable, -1, path.string() + ": " + std::strerror(errno));
    int rc;
    // Retries only on EINTR. Any other failure ends the attempt, since LOCK_NB never waits.
    do {
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc == 0) return FolderLock(Outcome::Held, fd);
    const int error = errno;
    ::close(fd);
    // The descriptor is closed before returning, so only a Held result keeps one. EWOULDBLOCK
    // means another open file description holds the lock.
    if (error == EWOULDBLOCK) return FolderLock(Outcome::HeldByOther, -1);
    return FolderLock(Outcome::Unavailable, -1, path.string() + ": " + std::strerror(error));
}

// Setting other.fd_ to -1 means only the new object's destructor closes the descriptor.
FolderLock::FolderLock(FolderLock&& other) noexcept : outcome_(other.outcome_), fd_(other.fd_) { other.fd_ = -1; }

FolderLock::~FolderLock() {
    // Closing the descriptor releases the flock.
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace tallowick::platform
