/*
 * Turns figures gathered elsewhere into printf output and takes part in no communication itself.
 * print_plan describes the run ahead; print_report hands the results to the text or the JSON
 * printer, both of which get their rate from rate_of. Both public functions flush stdout before
 * they return.
 */
#include "report.hpp"

#include <mpi.h>

#include <cstdio>
#include <string>

#include "kit_version.hpp"

namespace tilecalc {
namespace {

// "667", or "666 to 667" when the tiles differ: n split into `parts` ranges,
// the first n % parts of them one longer.
std::string extent_text(int n, int parts) {
    // For n = 2000 and 3 parts, 2000 / 3 = 666 with remainder 2, so the text is "666 to 667"; 2001
    // leaves no remainder and gives "667" alone. parts must not be 0.
    const int smallest = n / parts;
    const int largest = smallest + (n % parts == 0 ? 0 : 1);
    if (smallest == largest) return std::to_string(smallest);
    return std::to_string(smallest) + " to " + std::to_string(largest);
}

// The rate of the multiply counts 2 n^3 operations: a multiply and an add for
// every term.
double rate_of(int n, double seconds) { return 2.0 * n * n * static_cast<double>(n) / seconds / 1e9; }

// A JSON string: the names hold the size text as typed, whatever it holds.
std::string json_string(const std::string& text) {
    std::string quoted = "\"";
    for (const char c : text) {
        // Plain char may be signed, and a UTF-8 byte above 0x7f would then compare below 0x20 and
        // be escaped; as unsigned it passes through unchanged.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            quoted += '\\';
            quoted += c;
        } else if (byte < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
            quoted += escaped;
        } else {
            quoted += c;
        }
    }
    return quoted + "\"";
}

void print_text_report(int n, int processes, const KernelFacts& kernel, const PhaseTimes& times) {
    // rate_of starts from 2.0, so the whole product is computed in double; n * n in a 32-bit int
    // would overflow from n = 46341. For n = 1000 in 2 s it gives 2e9 / 2 / 1e9 = 1 Gop/s.
    const double rate = rate_of(n, times.multiply);
    std::printf("read %.3f s, multiply with communication %.3f s, write %.3f s\n", times.read, times.multiply,
                times.write);
    std::printf("%.2f Gop/s in the multiply, %.2f per process (%s%s)\n", rate, rate / processes,
                kernels::info(kernel.route).report_name,
                kernel.held_back ? "; the fastest route that every process runs" : "");
}

void print_json_report(const kit::RunNames& names, int processes, const Grid& grid, const HostFacts& hosts,
                       const KernelFacts& kernel, const PhaseTimes& times) {
    const double rate = rate_of(names.n, times.multiply);
    // json_string supplies the quotes around its values, so their %s stand bare, while the version
    // is quoted in the format itself. The temporary strings live until printf returns, which keeps
    // their c_str() pointers valid. The arguments must stay in the order of the format.
    std::printf("{\"program\": \"tilecalc\", \"version\": \"%s\", \"a\": %s, \"b\": %s, \"c\": %s, \"order\": %d, "
                "\"processes\": %d, \"grid\": {\"rows\": %d, \"columns\": %d}, \"hosts\": %d, "
                "\"hosts_not_sharing\": %d, \"kernel\": %s, \"kernel_name\": %s, \"kernel_held_back\": %s, "
                "\"seconds\": {\"start\": %.6f, \"setup\": %.6f, \"read\": %.6f, \"multiply\": %.6f, "
                "\"write\": %.6f}, \"gops\": %.3f, \"gops_per_process\": %.3f}\n",
                kit::version, json_string(names.a).c_str(), json_string(names.b).c_str(),
                json_string(names.c).c_str(), names.n, processes, grid.rows, grid.columns, hosts.hosts,
                hosts.without_room + hosts.unusable, json_string(kernels::info(kernel.route).name).c_str(),
                json_string(kernels::info(kernel.route).report_name).c_str(), kernel.held_back ? "true" : "false",
                times.start, times.setup, times.read, times.multiply, times.write, rate, rate / processes);
}

}  // namespace

void print_plan(const kit::RunNames& names, const Grid& grid, const HostFacts& hosts) {
    const std::string rows = extent_text(names.n, grid.rows);
    const std::string columns = extent_text(names.n, grid.columns);
    std::printf("%s = %s x %s, order %d\n", names.c.c_str(), names.a.c_str(), names.b.c_str(), names.n);
    std::printf("grid of %d x %d processes on %d host%s, tiles of %s rows by %s columns\n", grid.rows, grid.columns,
                hosts.hosts, hosts.hosts == 1 ? "" : "s", rows.c_str(), columns.c_str());
    if (hosts.without_room > 0) {
        std::printf("tiles not shared on %d of %d hosts: too little free space in /dev/shm; each process there "
                    "multiplies only its own tile\n",
                    hosts.without_room, hosts.hosts);
    }
    if (hosts.unusable > 0) {
        std::printf("tiles not shared on %d of %d hosts: /dev/shm cannot be written there; each process there "
                    "multiplies only its own tile\n",
                    hosts.unusable, hosts.hosts);
    }
    // Stdout to a pipe or a file is usually fully buffered; without the flush the plan could stay
    // unseen while the run goes on.
    std::fflush(stdout);
}

void print_report(ReportForm form, const kit::RunNames& names, int processes, const Grid& grid,
                  const HostFacts& hosts, const KernelFacts& kernel, const PhaseTimes& times) {
    if (form == ReportForm::json) print_json_report(names, processes, grid, hosts, kernel, times);
    else print_text_report(names.n, processes, kernel, times);
    std::fflush(stdout);
}

}  // namespace tilecalc
