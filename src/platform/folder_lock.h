#pragma once
// One running program per set of files: an exclusive lock on "tallowick.lock" in the
// configuration folder, held until the lock object is gone (or the process ends).
#include <filesystem>
#include <string>

namespace tallowick::platform {

class FolderLock {
public:
    enum class Outcome {
        Held,         // this process holds the lock
        HeldByOther,  // another process holds it: this one must not touch the files
        Unavailable,  // no folder or no lock file: nothing to judge by
    };

    // Locks the project's configuration folder (created when missing).
    static FolderLock take();
    static FolderLock take_in(const std::filesystem::path& folder);

    FolderLock(FolderLock&& other) noexcept;
    FolderLock& operator=(FolderLock&&) = delete;
    FolderLock(const FolderLock&) = delete;
    ~FolderLock();

    Outcome outcome() const { return outcome_; }
    // Unavailable: why, naming the lock file; empty when no folder could be found at all.
    const std::string& cause() const { return cause_; }

private:
    FolderLock(Outcome outcome, int fd, std::string cause = {}) : outcome_(outcome), fd_(fd), cause_(std::move(cause)) {}
    Outcome outcome_;
    int fd_;
    std::string cause_;
};

}  // namespace tallowick::platform
