/*
 * Counts the core's running threads in two atomic slots, one for watchers and one for tasks.
 * spawn_counted raises the slot before spawning, and a shared Done held by the closure lowers it
 * when the closure's last copy is destroyed.
 */
#include "app/thread_count.h"

#include <atomic>
#include <memory>

#include "runtime/runtime.h"

namespace tallowick {
namespace {
std::atomic<std::size_t> g_counts[2];
std::atomic<std::size_t>& counter(CoreThread kind) { return g_counts[kind == CoreThread::Watcher ? 0 : 1]; }
}  // namespace

std::size_t live_threads(CoreThread kind) { return counter(kind).load(); }

void spawn_counted(CoreThread kind, std::function<void()> body) {
    struct Done {
        CoreThread kind;
        ~Done() { --counter(kind); }
    };
    ++counter(kind);
    std::shared_ptr<Done> done(new Done{kind});
    runtime::spawn([done, body = std::move(body)] { body(); });
}

}  // namespace tallowick
