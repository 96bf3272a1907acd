// Whether every process of a run sees the same files: across hosts each host
// may see a directory of its own under the same name (a local scratch folder,
// a mount that one host lacks), where every check of a process alone passes,
// the hosts would multiply different matrices, and each host's writes would
// go into a scratch file that the first process never renames. So before
// any file is read every process states what it sees (A and B by inode,
// size and time of change; C's directory by a token file that the first
// process makes there under a name no other run has) and all compare.
#pragma once

#include <mpi.h>

#include <string>

#include "input_tiles.hpp"

namespace matkit {

// Collective over `comm`: why some process does not see the A, the B or the
// directory of C that the first process sees, naming its host and the
// file; empty when every one sees them alike. The token file is removed
// before it returns.
std::string shared_view_problem(MPI_Comm comm, const InputFile& a, const InputFile& b, const std::string& c_directory,
                                const std::string& c_name);

}  // namespace matkit
