#include "sparing_wait.hpp"

#include <sys/prctl.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdint>

#include "scheduling_attributes.hpp"

namespace kit {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::microseconds;
using std::chrono::nanoseconds;

// Sleeps begin short, so that a message that comes during one is taken soon
// after, and double up to a bound that keeps a long wait cheap: ten
// thousand wake-ups a second at the most.
constexpr nanoseconds first_sleep{2'000};
constexpr nanoseconds longest_sleep{100'000};

// Tight testing for twice the longest sleep in an exchange; a collector only
// rides out the gap between two messages that come in a burst.
constexpr microseconds exchange_spin{200};
constexpr microseconds collection_spin{50};

// Sleeps of microseconds need the kernel to keep to them: by default it may
// add some fifty microseconds to gather wake-ups, more than the sleeps
// themselves. Set once, for the thread that waits.
void sleep_for(nanoseconds length) {
    static const bool precise = prctl(PR_SET_TIMERSLACK, 1UL) == 0;
    static_cast<void>(precise);
    const timespec pause{0, static_cast<long>(length.count())};
    nanosleep(&pause, nullptr);
}

constexpr std::uint64_t reset_on_fork = 0x01;  // SCHED_FLAG_RESET_ON_FORK

}  // namespace

void ask_for_short_turns() {
    constexpr std::uint64_t shortest_turn_ns = 100'000;
    SchedulingAttributes attributes;
    if (!read_scheduling_attributes(attributes)) return;
    if (attributes.policy != SCHED_OTHER) return;
    attributes.size = sizeof attributes;
    attributes.flags &= reset_on_fork;  // nothing else is asked for
    attributes.runtime = shortest_turn_ns;
    [[maybe_unused]] const long asked = syscall(SYS_sched_setattr, 0, &attributes, 0);
}

void wait_sparingly(MPI_Request& request, MPI_Status* status, Urgency urgency) {
    int done = 0;
    const auto spin_end = Clock::now() + (urgency == Urgency::exchange ? exchange_spin : collection_spin);
    do {
        MPI_Test(&request, &done, status);
    } while (!done && Clock::now() < spin_end);
    for (nanoseconds sleep = first_sleep; !done; sleep = std::min(2 * sleep, longest_sleep)) {
        sleep_for(sleep);
        MPI_Test(&request, &done, status);
    }
}

void receive_sparingly(void* buffer, int count, MPI_Datatype type, int source, int tag, MPI_Status* status,
                       Urgency urgency) {
    MPI_Request request;
    MPI_Irecv(buffer, count, type, source, tag, MPI_COMM_WORLD, &request);
    wait_sparingly(request, status, urgency);
}

void send_sparingly(const void* buffer, int count, MPI_Datatype type, int destination, int tag) {
    MPI_Request request;
    MPI_Isend(buffer, count, type, destination, tag, MPI_COMM_WORLD, &request);
    wait_sparingly(request, MPI_STATUS_IGNORE, Urgency::exchange);
}

}  // namespace kit
