#include "file_product.hpp"

#include <sys/stat.h>

#include <algorithm>

#include "agreement.hpp"
#include "input_tiles.hpp"
#include "matrix_file.hpp"
#include "product_file.hpp"
#include "replacement_file.hpp"
#include "shared_view.hpp"

namespace matkit {
namespace {

// A, B and C as this process sees them.
struct RunFiles {
    InputFile a;
    InputFile b;
    kit::MatrixFile c;
    kit::Shape shape;
};

// A raw square input of order n under the kit's naming, which may hold more
// than its n^2 entries.
std::string order_input_problem(const std::string& path, std::int64_t n, InputFile& input) {
    struct stat info {};
    if (std::string problem = kit::input_matrix_problem(path, n, &info); !problem.empty()) return problem;
    input.file.path = path;
    input.file.rows = input.file.columns = n;
    input.file.bytes = info.st_size;
    input.identity = identity_of(info);
    return {};
}

std::string named_input_problem(const std::string& path, InputFile& input) {
    struct stat info {};
    if (std::string problem = kit::describe_input(path, input.file, &info); !problem.empty()) return problem;
    input.identity = identity_of(info);
    return {};
}

std::string inputs_problem(const FileProduct& request, RunFiles& files) {
    if (request.order_prefix) {
        const std::int64_t n = request.shape->m;
        files.shape = {n, n, n};
        std::string problem = order_input_problem(request.a, n, files.a);
        if (problem.empty()) problem = order_input_problem(request.b, n, files.b);
        return problem;
    }
    std::string problem = named_input_problem(request.a, files.a);
    if (problem.empty()) problem = named_input_problem(request.b, files.b);
    if (problem.empty()) problem = kit::resolve_shape(files.a.file, files.b.file, request.shape, files.shape);
    return problem;
}

// Every process reads A and B and writes C, so each looks at them itself: on
// a cluster its host may not see what rank 0 sees. Nothing is changed.
std::string files_problem(const FileProduct& request, RunFiles& files) {
    std::string problem = inputs_problem(request, files);
    if (problem.empty()) problem = product_target_problem(request.c);
    if (problem.empty()) problem = kit::same_file_problem(request.c, {request.a, request.b});
    if (problem.empty()) files.c = kit::product_file(request.c, files.shape.m, files.shape.n);
    if (problem.empty()) problem = kit::room_problem(request.c, files.c.bytes);
    return problem;
}

// Whether A and B are still what the run read: a change after the read
// means that C would not be the product of the files as they now are.
std::string inputs_changed_problem(const RunFiles& files) {
    for (const InputFile* input : {&files.a, &files.b}) {
        struct stat at_name {};
        if (stat(input->file.path.c_str(), &at_name) != 0 || !same_identity(identity_of(at_name), input->identity)) {
            return input->file.path + " changed during the run, so C was not replaced";
        }
    }
    return {};
}

// The directory where C's replacement goes, as every process must see it.
std::string target_directory(const std::string& c) {
    kit::ReplacementTarget target;
    return kit::find_replacement_target(c, target).empty() ? target.directory : kit::directory_of(c);
}

}  // namespace

std::string multiply_files(MPI_Comm comm, const std::string& refused, const FileProduct& request,
                           const RunObserver& observer, RunRecord& record) {
    const double called = MPI_Wtime();
    DistributedRun run(comm);
    RunFiles files;
    std::string checked = agreed_problem(run.comm(), refused.empty() ? files_problem(request, files) : refused);
    if (checked.empty()) {
        checked = shared_view_problem(run.comm(), files.a, files.b, target_directory(request.c), request.c);
    }
    const kit::Shape given = request.shape.value_or(kit::Shape{0, 0, 0});
    const std::uint64_t call = call_digest({given.m, given.k, given.n, request.order_prefix ? 1 : 0, request.repeat});
    if (std::string problem = run.set_up(checked, call, files.shape, files.a.file.type, files.b.file.type);
        !problem.empty()) {
        return problem;
    }
    if (observer.planned) observer.planned(run.record());

    // The tiles of A and B, and the route that all their entries allow, in
    // whose width the tiles then are.
    double phase = run.synchronized_time();
    run.record().setup_seconds = phase - called;
    const std::string read = read_tiles(files.a, files.b, run.tile(), run.tiles());
    if (std::string problem = run.choose_route(read); !problem.empty()) return problem;
    run.record().read_seconds = run.synchronized_time() - phase;

    // C's scratch file, with the room for the product taken before the work:
    // the last of the set-up.
    const double preparing = MPI_Wtime();
    ProductFile product;
    if (std::string problem =
            agreed_problem(run.comm(), product.prepare(run.comm(), run.hosts(), run.host_tiles(), files.c));
        !problem.empty()) {
        return problem;
    }
    run.record().setup_seconds += MPI_Wtime() - preparing;

    for (int round = 0; round < std::max(request.repeat, 1); ++round) run.multiply(observer);

    // The write starts where the multiply ended, on every process at once.
    phase = MPI_Wtime();
    std::string problem = product.write();
    if (const std::string closed = product.close(); problem.empty()) problem = closed;
    if (problem.empty()) problem = inputs_changed_problem(files);
    if (std::string agreed = agreed_problem(run.comm(), problem); !agreed.empty()) return agreed;
    if (std::string committed = rank0_problem(run.comm(), run.rank() == 0 ? product.commit() : "");
        !committed.empty()) {
        return committed;
    }
    run.record().write_seconds = run.synchronized_time() - phase;
    record = run.record();
    return {};
}

}  // namespace matkit
