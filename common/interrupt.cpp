#include "interrupt.hpp"

#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>

namespace kit {
namespace {

// A slot is claimed (filling), filled and then armed; the handler takes each
// armed slot for itself (removing) before it reads it, and leaves it removed.
// A slot is freed only from armed or removed. So the handler never reads a
// slot that is being written, on whichever thread it runs.
enum State : int { free_slot, filling, armed, removing, removed };

struct Slot {
    std::atomic<int> state{free_slot};
    char path[PATH_MAX] = {};
    dev_t device = 0;
    ino_t inode = 0;
};

static_assert(std::atomic<int>::is_always_lock_free, "the handler may only touch lock-free atomics");

// A run guards its scratch files, two or three at most.
constexpr int slot_count = 8;
Slot slots[slot_count];

// The signals that end a process unless it handles them, and that a run
// meets: an interrupt or a kill from the launcher or the batch system, a
// closed terminal, a quit from the keyboard, a reader of stdout that went
// away, an alarm.
constexpr int ending_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGALRM};
constexpr int signal_kinds = sizeof ending_signals / sizeof ending_signals[0];

// What each signal did before the handler took it: the program's own
// handler, where a program that calls the library has one (Python's, that
// makes SIGINT a KeyboardInterrupt), or the default, the end of the process.
struct sigaction before[signal_kinds];

// Only async-signal-safe calls: lstat, unlink, sigaction, raise, and the
// handler that was there before.
extern "C" void remove_guarded_files_and_go_on(int signal_number, siginfo_t* info, void* context) {
    for (Slot& slot : slots) {
        int expected = armed;
        if (!slot.state.compare_exchange_strong(expected, removing)) continue;
        struct stat file {};
        if (lstat(slot.path, &file) == 0 && file.st_dev == slot.device && file.st_ino == slot.inode) {
            unlink(slot.path);
        }
        slot.state.store(removed);
    }
    int kind = 0;
    while (ending_signals[kind] != signal_number) ++kind;
    const struct sigaction& previous = before[kind];
    if (previous.sa_flags & SA_SIGINFO) {
        previous.sa_sigaction(signal_number, info, context);
    } else if (previous.sa_handler != SIG_DFL) {
        previous.sa_handler(signal_number);
    } else {
        // Ended by the signal itself, once the handler returns and unblocks it.
        struct sigaction default_action {};
        default_action.sa_handler = SIG_DFL;
        sigemptyset(&default_action.sa_mask);
        sigaction(signal_number, &default_action, nullptr);
        raise(signal_number);
    }
}

void install_handlers() {
    struct sigaction action {};
    action.sa_sigaction = remove_guarded_files_and_go_on;
    sigemptyset(&action.sa_mask);
    for (const int signal_number : ending_signals) sigaddset(&action.sa_mask, signal_number);
    for (int kind = 0; kind < signal_kinds; ++kind) {
        if (sigaction(ending_signals[kind], nullptr, &before[kind]) != 0 || before[kind].sa_handler == SIG_IGN) {
            continue;
        }
        // Interrupted calls resume, or not, as they did for the handler before.
        action.sa_flags = SA_SIGINFO | (before[kind].sa_flags & (SA_RESTART | SA_ONSTACK));
        sigaction(ending_signals[kind], &action, nullptr);
    }
}

}  // namespace

bool RemovalOnInterrupt::arm(const std::string& path) {
    disarm();
    struct stat info {};
    if (path.size() >= PATH_MAX || lstat(path.c_str(), &info) != 0) return false;
    static std::once_flag installed;
    std::call_once(installed, install_handlers);
    for (int i = 0; i < slot_count; ++i) {
        int expected = free_slot;
        if (!slots[i].state.compare_exchange_strong(expected, filling)) continue;
        std::memcpy(slots[i].path, path.c_str(), path.size() + 1);
        slots[i].device = info.st_dev;
        slots[i].inode = info.st_ino;
        slots[i].state.store(armed);
        slot_ = i;
        return true;
    }
    return false;
}

void RemovalOnInterrupt::disarm() {
    if (slot_ < 0) return;
    // Either armed or, once the handler has removed the file and the process
    // went on, removed; a handler still at work keeps the slot.
    int expected = armed;
    if (!slots[slot_].state.compare_exchange_strong(expected, free_slot)) {
        expected = removed;
        slots[slot_].state.compare_exchange_strong(expected, free_slot);
    }
    slot_ = -1;
}

}  // namespace kit
