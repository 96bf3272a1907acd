/*
 * Turns the results of a run into what is printed on stdout: the plan, then either a text report
 * or a JSON record. run_names_of settles the names first, and their order field tells the later
 * functions whether the matrices were given by size or by path. Both JSON records, of a finished
 * run and of a refused one, begin with json_head, which leaves the object open for its caller to
 * continue and close. Names and messages pass through json_string, so that odd bytes in them
 * cannot break the record. Each printing function flushes stdout before it returns.
 */
#include "report.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kit_version.hpp"
#include "run_names.hpp"

namespace tilecalc {
namespace {

// The version of the JSON record's keys and their meaning.
constexpr int json_format_version = 2;

// "667", or "666 to 667" when the tiles differ: n split into `parts` ranges,
// the first n % parts of them one longer.
std::string extent_text(std::int64_t n, int parts) {
    const std::int64_t smallest = n / parts;
    // 2000 rows over 3 parts give 666 with 2 left over, so "666 to 667"; 2001 divide evenly and
    // give "667".
    const std::int64_t largest = smallest + (n % parts == 0 ? 0 : 1);
    if (smallest == largest) return std::to_string(smallest);
    return std::to_string(smallest) + " to " + std::to_string(largest);
}

// The rate of the multiply counts 2 m k n operations: a multiply and an add
// for every term; of its median time where it ran more than once.
double rate_of(const matkit::Run& run) {
    // The factors become double before they are multiplied, so large dimensions cannot overflow an
    // integer. With m = k = n = 1000 and a median of 0.5 s, 2e9 operations give 4 Gop/s.
    return 2.0 * static_cast<double>(run.m) * static_cast<double>(run.k) * static_cast<double>(run.n) /
           run.multiply_seconds_median / 1e9;
}

// numpy's name of an entry type.
const char* type_name(matkit_type type) {
    switch (type) {
        case MATKIT_INT8:
            return "int8";
        case MATKIT_UINT8:
            return "uint8";
        case MATKIT_INT16:
            return "int16";
        case MATKIT_UINT16:
            return "uint16";
        case MATKIT_INT32:
            // int32 leaves the switch for the final return, which also answers for a value outside
            // the listed cases.
            break;
    }
    return "int32";
}

// What a lead byte of UTF-8 says of its sequence: its length, and the
// bounds of the byte after it (narrower after some leads, which would
// otherwise begin an overlong form, a surrogate or a code point past U+10FFFF).
struct Lead {
    // 0 when the byte begins no sequence of several bytes; the bounds then mean nothing.
    std::size_t length;
    unsigned char low;
    unsigned char high;
};

// 0xe0, 0xed, 0xf0 and 0xf4 have tighter bounds of their own. 0xed must be tested before the range
// 0xe1 to 0xef, which contains it. ASCII, continuation bytes, 0xc0, 0xc1 and everything from 0xf5
// up fall through to length 0, so a caller has to deal with ASCII itself.
Lead lead_of(unsigned char lead) {
    if (lead >= 0xc2 && lead <= 0xdf) return {2, 0x80, 0xbf};
    if (lead == 0xe0) return {3, 0xa0, 0xbf};
    if (lead == 0xed) return {3, 0x80, 0x9f};
    if (lead >= 0xe1 && lead <= 0xef) return {3, 0x80, 0xbf};
    if (lead == 0xf0) return {4, 0x90, 0xbf};
    if (lead >= 0xf1 && lead <= 0xf3) return {4, 0x80, 0xbf};
    if (lead == 0xf4) return {4, 0x80, 0x8f};
    return {0, 0, 0};
}

// The length of the UTF-8 sequence that starts at `at`, or 0 where none does.
std::size_t utf8_length(const std::string& text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const Lead lead = lead_of(byte(at));
    // A sequence cut off by the end of the text is refused here, before its later bytes are read.
    // A length that passes is at least 2, so the byte at at + 1 exists.
    if (lead.length == 0 || at + lead.length > text.size()) return 0;
    // ed a0 80 would encode a surrogate: its lead allows 0x80 to 0x9f next, and a0 lies above
    // that.
    if (byte(at + 1) < lead.low || byte(at + 1) > lead.high) return 0;
    // Only the second byte has bounds that depend on the lead; the third and fourth take the full
    // continuation range.
    for (std::size_t i = 2; i < lead.length; ++i) {
        if (byte(at + i) < 0x80 || byte(at + i) > 0xbf) return 0;
    }
    return lead.length;
}

// A JSON string of any bytes: a file name may hold any but '/' and NUL. A
// byte that is no part of UTF-8 becomes \udcXX, the escape of Python's
// os.fsdecode, so that os.fsencode gives the name back.
std::string json_string(const std::string& text) {
    std::string quoted = "\"";
    // The loop header does not advance: each branch moves `at` past exactly the bytes it has
    // consumed.
    for (std::size_t at = 0; at < text.size();) {
        const auto byte = static_cast<unsigned char>(text[at]);
        // Either escape is six characters and a terminating NUL, seven bytes in all.
        char escaped[8];
        if (text[at] == '"' || text[at] == '\\') {
            quoted += '\\';
            quoted += text[at++];
        } else if (byte < 0x20) {
            std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
            quoted += escaped;
            ++at;
        } else if (byte < 0x80) {
            quoted += text[at++];
        } else if (const std::size_t length = utf8_length(text, at); length > 0) {
            quoted.append(text, at, length);
            at += length;
        } else {
            std::snprintf(escaped, sizeof escaped, "\\udc%02x", byte);
            quoted += escaped;
            ++at;
        }
    }
    return quoted + "\"";
}

// The separator goes before every element but the first; an empty vector gives "[]".
std::string json_list(const std::vector<std::string>& texts) {
    std::string list = "[";
    for (std::size_t i = 0; i < texts.size(); ++i) list += (i ? ", " : "") + json_string(texts[i]);
    return list + "]";
}

// Fixed notation with six decimals, which keeps times to the microsecond: 0.1234567 becomes
// 0.123457.
std::string json_number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6f", value);
    return text;
}

std::string json_numbers(const std::vector<double>& values) {
    std::string list = "[";
    for (std::size_t i = 0; i < values.size(); ++i) list += (i ? ", " : "") + json_number(values[i]);
    return list + "]";
}

// The type name goes in without escaping because type_name returns only fixed plain words.
std::string json_matrix(const std::string& path, std::int64_t rows, std::int64_t columns, matkit_type type) {
    return "{\"path\": " + json_string(path) + ", \"rows\": " + std::to_string(rows) +
           ", \"columns\": " + std::to_string(columns) + ", \"dtype\": \"" + type_name(type) + "\"}";
}

// The keys that every record has, up to the first that only a run has.
std::string json_head(const RunNames& names, const RunFacts& facts, const char* status) {
    // The status is inserted as it stands, so it must need no escaping. An order of 0 is written
    // as null. The closing brace is left to the caller, whose next text has to begin with a comma.
    return "{\"format\": \"matkit-run\", \"format_version\": " + std::to_string(json_format_version) +
           ", \"program\": \"tilecalc\", \"version\": " + json_string(kit::version) +
           ", \"status\": \"" + status + "\", \"time_utc\": " + json_string(facts.time_utc) +
           ", \"order\": " + (names.order > 0 ? std::to_string(names.order) : "null") +
           ", \"hosts\": " + json_list(facts.hosts) + ", \"processors\": " + json_list(facts.processors) +
           ", \"mpi\": {\"family\": " + json_string(facts.mpi_family) +
           ", \"library\": " + json_string(facts.mpi_library) + "}";
}

}  // namespace

RunNames run_names_of(const Invocation& invocation) {
    // Three explicit paths get order 0, the mark by which print_plan gives the full shapes instead
    // of an order.
    if (invocation.paths.size() == 3) return {invocation.paths[0], invocation.paths[1], invocation.paths[2], 0};
    const kit::RunNames names = kit::run_names(invocation.size_text);
    return {names.a, names.b, names.c, invocation.order};
}

void print_plan(const RunNames& names, const matkit::Run& run) {
    if (names.order > 0) {
        std::printf("%s = %s x %s, order %lld\n", names.c.c_str(), names.a.c_str(), names.b.c_str(),
                    static_cast<long long>(names.order));
    } else {
        std::printf("%s = %s x %s, %lld x %lld by %lld x %lld\n", names.c.c_str(), names.a.c_str(), names.b.c_str(),
                    static_cast<long long>(run.m), static_cast<long long>(run.k), static_cast<long long>(run.k),
                    static_cast<long long>(run.n));
    }
    // C is m x n, so m is split over the grid's rows and n over its columns; k plays no part in
    // the tiles.
    const std::string rows = extent_text(run.m, run.grid_rows);
    const std::string columns = extent_text(run.n, run.grid_columns);
    std::printf("grid of %d x %d processes on %d host%s, tiles of %s rows by %s columns\n", run.grid_rows,
                run.grid_columns, run.hosts, run.hosts == 1 ? "" : "s", rows.c_str(), columns.c_str());
    // The two reasons for not sharing are counted apart, and both lines may appear in one plan.
    if (run.hosts_without_room > 0) {
        std::printf("tiles not shared on %d of %d hosts: too little free space in /dev/shm; each process there "
                    "multiplies only its own tile\n",
                    run.hosts_without_room, run.hosts);
    }
    if (run.hosts_unusable > 0) {
        std::printf("tiles not shared on %d of %d hosts: /dev/shm cannot be written there (%s); each process there "
                    "multiplies only its own tile\n",
                    run.hosts_unusable, run.hosts, std::strerror(run.hosts_unusable_error));
    }
    std::fflush(stdout);
}

// At least one multiply time is required: with none, the second branch would dereference the end
// of an empty vector.
void print_text_report(const matkit::FileRun& result) {
    const matkit::Run& run = result.run;
    const std::vector<double>& times = result.multiply_seconds;
    const double rate = rate_of(run);
    if (times.size() == 1) {
        std::printf("read %.3f s, multiply with communication %.3f s, write %.3f s\n", run.read_seconds, times[0],
                    run.write_seconds);
    } else {
        std::printf("read %.3f s, multiply with communication %.3f s (the median of %zu, %.3f to %.3f s), "
                    "write %.3f s\n",
                    run.read_seconds, run.multiply_seconds_median, times.size(),
                    *std::min_element(times.begin(), times.end()), *std::max_element(times.begin(), times.end()),
                    run.write_seconds);
    }
    // The rate per process is the overall rate divided evenly: 12 Gop/s on 4 processes prints
    // 3.00.
    std::printf("%.2f Gop/s in the multiply, %.2f per process (%s%s)\n", rate, rate / run.processes,
                run.route_name, run.route_held_back ? "; the fastest route that every process runs" : "");
    std::fflush(stdout);
}

// Needs at least one multiply time, for the minimum and maximum. The median appears twice, as
// "multiply" among the phases in "seconds" and beside the single runs in "multiply_seconds".
void print_json_report(const RunNames& names, const matkit::FileRun& result, const RunFacts& facts,
                       const ProgramTimes& times) {
    const matkit::Run& run = result.run;
    const std::vector<double>& runs = result.multiply_seconds;
    const double rate = rate_of(run);
    // The shapes follow the product: A is m x k, B is k x n and C is m x n, with C's type fixed as
    // int32. The record is built whole and ends in the only raw newline, so it takes one line of
    // output.
    const std::string text =
        json_head(names, facts, "ok") + ", \"a\": " + json_matrix(names.a, run.m, run.k, run.a_type) +
        ", \"b\": " + json_matrix(names.b, run.k, run.n, run.b_type) +
        ", \"c\": " + json_matrix(names.c, run.m, run.n, MATKIT_INT32) +
        ", \"processes\": " + std::to_string(run.processes) + ", \"grid\": {\"rows\": " +
        std::to_string(run.grid_rows) + ", \"columns\": " + std::to_string(run.grid_columns) +
        "}, \"hosts_not_sharing\": " + std::to_string(run.hosts_without_room + run.hosts_unusable) +
        ", \"kernel\": {\"route\": " + json_string(run.route) + ", \"name\": " + json_string(run.route_name) +
        ", \"held_back\": " + (run.route_held_back ? "true" : "false") + "}, \"seconds\": {\"total\": " +
        json_number(times.total) + ", \"start\": " + json_number(times.start) +
        ", \"setup\": " + json_number(run.setup_seconds) + ", \"read\": " + json_number(run.read_seconds) +
        ", \"multiply\": " + json_number(run.multiply_seconds_median) + ", \"write\": " +
        json_number(run.write_seconds) + "}, \"multiply_seconds\": {\"runs\": " + json_numbers(runs) +
        ", \"median\": " + json_number(run.multiply_seconds_median) +
        ", \"min\": " + json_number(*std::min_element(runs.begin(), runs.end())) +
        ", \"max\": " + json_number(*std::max_element(runs.begin(), runs.end())) +
        "}, \"gop_per_second\": " + json_number(rate) +
        ", \"gop_per_second_per_process\": " + json_number(rate / run.processes) + "}\n";
    // fputs stops at the first NUL, which json_string has already escaped in any string it quoted.
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
}

void print_json_refusal(const RunNames& names, const std::string& problem, int status, const RunFacts& facts,
                        const ProgramTimes& times) {
    // The matrices carry only their paths here, without shape or type, and "seconds" has only the
    // total and the start. The last two braces close "seconds" and the object that json_head
    // opened.
    const std::string text = json_head(names, facts, "refused") + ", \"a\": {\"path\": " + json_string(names.a) +
                             "}, \"b\": {\"path\": " + json_string(names.b) + "}, \"c\": {\"path\": " +
                             json_string(names.c) + "}, \"error\": " + json_string(problem) +
                             ", \"exit_status\": " + std::to_string(status) + ", \"seconds\": {\"total\": " +
                             json_number(times.total) + ", \"start\": " + json_number(times.start) + "}}\n";
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
}

}  // namespace tilecalc
