// Rank 0's account of how many panels are done, once the multiply has run
// for a few seconds: one line rewritten in place on a terminal, otherwise a
// line at each tenth.
#pragma once

#include <cstdint>

namespace tilecalc {

class Progress {
public:
    explicit Progress(bool shown);

    // The multiply starts: the few seconds of quiet are counted from here.
    void start();
    void panel_done(std::int64_t done, std::int64_t panels);
    void finish();

private:
    bool shown_;
    double start_;
    bool terminal_;
    bool line_open_ = false;
    int last_tenth_ = 0;
};

}  // namespace tilecalc
