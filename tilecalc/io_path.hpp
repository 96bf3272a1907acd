// How tilecalc moves the bytes of its files. On one host each process reads
// and writes the rows of its own tiles with plain positioned reads and writes:
// the page cache serves them, and MPI-IO's collective buffering would only
// pass the same bytes between the processes of the host. Across hosts the
// processes read and write through MPI-IO's collective calls, which turn
// their pieces into large contiguous requests that a shared filesystem
// serves far better than many small ones from every host.
#pragma once

namespace tilecalc {

enum class IoPath { local, collective };

inline IoPath io_path_for(int hosts) { return hosts == 1 ? IoPath::local : IoPath::collective; }

}  // namespace tilecalc
