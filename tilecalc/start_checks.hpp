// Whether a tilecalc run can go ahead: its command line and its files, as
// every process sees them, agreed by all before anything is allocated,
// opened or changed.
#pragma once

#include "command_line.hpp"
#include "input_tiles.hpp"
#include "run_names.hpp"

namespace tilecalc {

// True on every process when the run can start; otherwise false on every
// process, and one of them has said why on stderr. `inputs` is A and B as
// this process found them.
bool run_can_start(const Invocation& invocation, const kit::RunNames& names, int rank, InputIdentities& inputs);

}  // namespace tilecalc
