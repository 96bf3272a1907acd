// intpeek: shows any file as numbered 32-bit records (all of them, a single
// one, or a range) through a menu on the terminal.
//
// Input is read with getchar and scanf on the one stdin stream, so whatever
// the user typed beyond what a read takes stays pending for the next read.
// The end of standard input at any read ends the run with status 0.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "stdio_file.hpp"

namespace {

constexpr int lines_per_page = 20;

// Byte offsets are 32-bit signed integers, so every byte of the file must lie
// below offset 2^31.
constexpr std::int64_t largest_file_bytes = INT32_MAX;

struct Viewer {
    const char* file_name;
    int file;  // the descriptor of the open stream, read at explicit offsets
    int record_count;
    // The numbers last entered in options 2 and 3; an entry that holds no
    // number keeps them. At first both options point at the first record.
    int query_record = 0;  // counted from 0
    int range_start = 1;   // counted from 1
    int range_end = 1;
};

// Whether the dialogue goes on or standard input has ended.
enum class Flow { go_on, input_ended };

enum class Pause { next_page, listing_ended, input_ended };

int Err_Func(const char* message) {
    std::printf("\nError: %s\n", message);
    std::printf("Required use: ./intpeek filename where 'filename' is - what else - your file's name!\n");
    return 1;
}

void clear_screen() {
    // Whatever was printed must reach the terminal before it is cleared.
    std::fflush(stdout);
    // A terminal that cannot be cleared keeps its old lines; nothing is lost.
    [[maybe_unused]] const int status = std::system("clear");
}

// Every read shows the prompt printed before it first.
int next_char() {
    std::fflush(stdout);
    return std::getchar();
}

Flow drop_rest_of_line() {
    for (;;) {
        const int c = next_char();
        if (c == EOF) return Flow::input_ended;
        if (c == '\n') return Flow::go_on;
    }
}

Flow take_one_char() { return next_char() == EOF ? Flow::input_ended : Flow::go_on; }

// Opening without O_NONBLOCK would wait for ever on a FIFO that has no
// writer; on the regular files that are shown it changes nothing.
kit::File open_for_reading(const char* name) {
    const int fd = open(name, O_RDONLY | O_NONBLOCK);
    if (fd < 0) return nullptr;
    kit::File file(fdopen(fd, "rb"));
    if (!file) close(fd);
    return file;
}

struct RecordCount {
    int records = 0;
    const char* problem = nullptr;  // why the file is refused, or null
};

// The whole records in the file as it is now, from its size. Only a regular
// file has a size that is known to end: a directory, a device or a pipe is
// refused rather than read until something gives up.
RecordCount count_records(std::FILE* file) {
    struct stat info {};
    if (fstat(fileno(file), &info) != 0 || !S_ISREG(info.st_mode)) {
        return {0, "File is not a regular file - no records to count.\n"};
    }
    if (info.st_size > largest_file_bytes) return {0, "File is too large - 2147483647 bytes at most.\n"};
    return {static_cast<int>(info.st_size / 4), nullptr};
}

// Record k, counted from 1, read from the file as it is now: a stream's
// buffer would answer with what the file held when the buffer was filled. A
// number outside 1 to N has no record in the file, and a record that the file
// no longer holds (it shrank after start-up) cannot be read: both show 0.
std::int32_t record_value(const Viewer& viewer, std::int64_t k) {
    if (k < 1 || k > viewer.record_count) return 0;
    std::int32_t value = 0;
    if (pread(viewer.file, &value, sizeof value, (k - 1) * 4) != sizeof value) return 0;
    return value;
}

void print_header(const Viewer& viewer) {
    std::printf("Values within \"%s\" that has %d records.\n\n", viewer.file_name, viewer.record_count);
}

// Waits for the end of a line. Every X typed on it clears the screen at once
// and ends the listing; otherwise the next page starts under a new header.
Pause page_pause(const Viewer& viewer) {
    std::printf("\nPress Enter to continue or 'X' to exit: ");
    bool listing_ended = false;
    for (;;) {
        const int c = next_char();
        if (c == EOF) return Pause::input_ended;
        if (c == '\n') break;
        if (c == 'X' || c == 'x') {
            listing_ended = true;
            clear_screen();
        }
    }
    if (listing_ended) return Pause::listing_ended;
    clear_screen();
    print_header(viewer);
    return Pause::next_page;
}

// One line per record number from first to last, with a page pause after
// every 20 lines. The numbers run in 64 bits so that a range ending at the
// largest int still ends.
Flow list_records(const Viewer& viewer, std::int64_t first, std::int64_t last) {
    int lines_on_page = 0;
    for (std::int64_t k = first; k <= last; ++k) {
        std::printf("  Record %d of %d = %d\n", static_cast<int>(k), viewer.record_count,
                    record_value(viewer, k));
        if (++lines_on_page < lines_per_page) continue;
        lines_on_page = 0;
        const Pause pause = page_pause(viewer);
        if (pause == Pause::input_ended) return Flow::input_ended;
        if (pause == Pause::listing_ended) break;
    }
    return Flow::go_on;
}

// Option 1.
Flow list_whole_file(const Viewer& viewer) {
    clear_screen();
    // Takes what is left of the selection line, usually its newline.
    if (take_one_char() == Flow::input_ended) return Flow::input_ended;
    print_header(viewer);
    if (list_records(viewer, 1, viewer.record_count) == Flow::input_ended) return Flow::input_ended;
    std::printf("\nPress Enter to continue: ");
    return take_one_char();
}

Flow enter_query_record(Viewer& viewer) {
    std::printf("Enter the record that you wish to examine: ");
    std::fflush(stdout);
    if (std::scanf(" %d", &viewer.query_record) == EOF) return Flow::input_ended;
    return drop_rest_of_line();
}

// Option 2.
Flow query_single_record(Viewer& viewer) {
    clear_screen();
    print_header(viewer);
    if (enter_query_record(viewer) == Flow::input_ended) return Flow::input_ended;
    while (viewer.query_record < 0 || viewer.query_record > viewer.record_count - 1) {
        // A retry that holds no number thus asks for record 0.
        viewer.query_record = 0;
        std::printf("Your choice should be between 0 and %d. Try again.\n", viewer.record_count - 1);
        if (enter_query_record(viewer) == Flow::input_ended) return Flow::input_ended;
    }
    std::printf("\nRecord %d contains the value %d.\n\n", viewer.query_record,
                record_value(viewer, std::int64_t{viewer.query_record} + 1));
    std::printf("Press Enter to continue or CTRL-z to exit: ");
    return drop_rest_of_line();
}

// Option 3.
Flow list_range(Viewer& viewer) {
    clear_screen();
    print_header(viewer);
    std::printf("Enter starting & ending record nuumbers, separated by a space: ");
    std::fflush(stdout);
    if (std::scanf(" %d %d", &viewer.range_start, &viewer.range_end) == EOF) return Flow::input_ended;
    // Takes the newline after the second number.
    if (take_one_char() == Flow::input_ended) return Flow::input_ended;
    if (viewer.range_end < viewer.range_start) viewer.range_end = viewer.range_start;
    if (list_records(viewer, viewer.range_start, viewer.range_end) == Flow::input_ended) {
        return Flow::input_ended;
    }
    std::printf("\nPress Enter to continue: ");
    return drop_rest_of_line();
}

// The selection: a character as getchar gives it, EOF at the end of input.
int menu(const char* file_name, int record_count) {
    clear_screen();
    std::printf("MAIN MENU - examine file: \"%s\" that has %d records.\n\n", file_name, record_count);
    std::puts("  1. Display entire contents of file.");
    std::puts("  2. Specify a single record's value to display.");
    std::puts("  3. Specify a range of record values to display.");
    std::puts("  X. Exit.\n");
    std::printf("Enter selection: ");
    return next_char();
}

// Shows the menu until X, or until standard input ends; both end the run
// well. Any other character is a selection of nothing and redraws the menu.
int run_menu(Viewer& viewer) {
    for (;;) {
        Flow flow = Flow::go_on;
        switch (menu(viewer.file_name, viewer.record_count)) {
            case '1': flow = list_whole_file(viewer); break;
            case '2': flow = query_single_record(viewer); break;
            case '3': flow = list_range(viewer); break;
            case 'X':
            case 'x': clear_screen(); return 0;
            case EOF: flow = Flow::input_ended; break;
            default: break;
        }
        if (flow == Flow::input_ended) {
            // Leaves the shell's next prompt a line of its own.
            std::printf("\n");
            return 0;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return Err_Func("Use parameters in command line.\n");
    if (argc > 2) return Err_Func("Too many parameters in command line.\n");
    const char* file_name = argv[1];
    std::printf("File name is %s.\n", file_name);

    const kit::File file = open_for_reading(file_name);
    if (!file) return Err_Func("File open failed - call Orlo.\n");
    const RecordCount count = count_records(file.get());
    if (count.problem) return Err_Func(count.problem);
    std::printf("File contains %d numbers.\n", count.records);

    Viewer viewer{file_name, fileno(file.get()), count.records};
    return run_menu(viewer);
}
