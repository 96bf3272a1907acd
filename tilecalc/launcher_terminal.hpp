// Whether what rank 0 prints ends on a terminal, which decides how tilecalc
// shows its progress. Under a launcher a process's own output says nothing:
// Open MPI gives every rank a pseudo-terminal whatever the launcher's output
// is, MPICH a pipe. So the output of the nearest launcher among the process's
// ancestors decides, found through /proc; without one, the process's own.
#pragma once

namespace tilecalc {

bool output_is_a_terminal();

}  // namespace tilecalc
