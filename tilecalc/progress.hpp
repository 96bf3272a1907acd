// Rank 0's account of how many panels are done, once the multiply has run
// for a few seconds: one line rewritten in place on a terminal, otherwise a
// line at each tenth.
#pragma once

namespace tilecalc {

class Progress {
public:
    Progress(bool shown, int panels);

    void panel_done(int done);
    void finish();

private:
    bool shown_;
    int panels_;
    double start_;
    bool terminal_;
    bool line_open_ = false;
    int last_tenth_ = 0;
};

}  // namespace tilecalc
