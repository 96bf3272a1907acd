// How the processes of a run wait for one another without holding a core.
//
// A blocking MPI call polls for as long as it waits. Where the processes
// have no core each to themselves (other jobs on the machine, more ranks
// than cores), a polling rank takes turns on a core from those with work to
// do, and a farm whose master loses its turns crawls. These calls test their
// request in a tight loop for a short while, which covers the waits of a
// farm that goes at full speed, and then sleep between tests: briefly at
// first, then a little longer each time up to a bound, so that a long wait
// leaves the core to others and still ends soon after its message comes.
#pragma once

#include <mpi.h>

namespace kit {

// How soon a waiting process starts to sleep.
enum class Urgency {
    // The master and a worker, each waiting for the other's next message:
    // they test for longer than the longest sleep, so that a partner woken
    // from one still finds them testing and the exchange goes on at once.
    exchange,
    // A process whose receipt nobody waits for, like a collector: it sleeps
    // soon.
    collection,
};

// Asks the scheduler for turns on the processor of a tenth of a
// millisecond, the shortest it grants, in place of its default of some
// milliseconds. A waiting process that wakes from one of its sleeps may then
// take the processor at once from a busy program that shares it, rather
// than wait for the end of that program's turn: on a busy machine each
// wake-up would otherwise cost a whole turn. Policy and niceness stay as
// they are; a kernel that has no turns of a chosen length ignores it. For
// processes that spend their run waiting on one another, like the farms'.
void ask_for_short_turns();

// Waits until `request` completes, as MPI_Wait does.
void wait_sparingly(MPI_Request& request, MPI_Status* status, Urgency urgency);

// MPI_Recv and MPI_Send on MPI_COMM_WORLD, waiting as wait_sparingly does.
void receive_sparingly(void* buffer, int count, MPI_Datatype type, int source, int tag, MPI_Status* status,
                       Urgency urgency = Urgency::exchange);
void send_sparingly(const void* buffer, int count, MPI_Datatype type, int destination, int tag);

}  // namespace kit
