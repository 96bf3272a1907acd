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
// armed slot for itself (removing) before it reads it, and a slot is freed
// only from armed. So the handler never reads a slot that is being written,
// on whichever thread it runs.
enum State : int { free_slot, filling, armed, removing };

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

// Only async-signal-safe calls: lstat, unlink, sigaction, raise.
extern "C" void remove_guarded_files_and_end(int signal_number) {
    for (Slot& slot : slots) {
        int expected = armed;
        if (!slot.state.compare_exchange_strong(expected, removing)) continue;
        struct stat info {};
        if (lstat(slot.path, &info) == 0 && info.st_dev == slot.device && info.st_ino == slot.inode) {
            unlink(slot.path);
        }
    }
    // Ended by the signal itself, once the handler returns and unblocks it.
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    sigaction(signal_number, &default_action, nullptr);
    raise(signal_number);
}

// The signals that end a process unless it handles them, and that a run
// meets: an interrupt or a kill from the launcher or the batch system, a
// closed terminal, a quit from the keyboard, a reader of stdout that went
// away, an alarm.
constexpr int ending_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGALRM};

void install_handlers() {
    struct sigaction action {};
    action.sa_handler = remove_guarded_files_and_end;
    sigemptyset(&action.sa_mask);
    for (const int signal_number : ending_signals) sigaddset(&action.sa_mask, signal_number);
    for (const int signal_number : ending_signals) {
        struct sigaction current {};
        if (sigaction(signal_number, nullptr, &current) == 0 && current.sa_handler != SIG_IGN) {
            sigaction(signal_number, &action, nullptr);
        }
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
    // Fails only when the handler has taken the slot: the process is ending.
    int expected = armed;
    slots[slot_].state.compare_exchange_strong(expected, free_slot);
    slot_ = -1;
}

}  // namespace kit
