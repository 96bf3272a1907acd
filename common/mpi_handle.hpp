// The one owner of MPI handles: a communicator, a datatype, a group, a
// reduction operation, an info object or a file is freed (or closed) by its
// MpiHandle and by no other code, on every way out of the scope that holds
// it.
//
// Freeing a communicator and closing a file are collective, so a handle of
// those kinds must be released in the same order on every process of its
// group: holding it in a scope that every process leaves alike does that.
#pragma once

#include <mpi.h>

#include <utility>

namespace kit {

// Each kind says what its handle type is, which value means "none" and how a
// handle is released. The kinds are tags rather than the handle types
// themselves: under MPICH several handle types are the same integer type.
namespace mpi_kind {

struct Communicator {
    using Handle = MPI_Comm;
    static Handle none() { return MPI_COMM_NULL; }
    static int release(Handle* handle) { return MPI_Comm_free(handle); }
};

// Predefined datatypes (MPI_INT) are not owned: only derived ones are put in
// a handle, committed.
struct Datatype {
    using Handle = MPI_Datatype;
    static Handle none() { return MPI_DATATYPE_NULL; }
    static int release(Handle* handle) { return MPI_Type_free(handle); }
};

struct Group {
    using Handle = MPI_Group;
    static Handle none() { return MPI_GROUP_NULL; }
    static int release(Handle* handle) { return MPI_Group_free(handle); }
};

struct Operation {
    using Handle = MPI_Op;
    static Handle none() { return MPI_OP_NULL; }
    static int release(Handle* handle) { return MPI_Op_free(handle); }
};

struct Info {
    using Handle = MPI_Info;
    static Handle none() { return MPI_INFO_NULL; }
    static int release(Handle* handle) { return MPI_Info_free(handle); }
};

struct File {
    using Handle = MPI_File;
    static Handle none() { return MPI_FILE_NULL; }
    static int release(Handle* handle) { return MPI_File_close(handle); }
};

}  // namespace mpi_kind

template <typename Kind>
class MpiHandle {
public:
    using Handle = typename Kind::Handle;

    MpiHandle() = default;
    explicit MpiHandle(Handle handle) : handle_(handle) {}
    ~MpiHandle() { reset(); }
    MpiHandle(MpiHandle&& other) noexcept : handle_(std::exchange(other.handle_, Kind::none())) {}
    MpiHandle& operator=(MpiHandle&& other) noexcept {
        if (this != &other) {
            reset();
            handle_ = std::exchange(other.handle_, Kind::none());
        }
        return *this;
    }
    MpiHandle(const MpiHandle&) = delete;
    MpiHandle& operator=(const MpiHandle&) = delete;

    Handle get() const { return handle_; }
    bool held() const { return handle_ != Kind::none(); }

    // Where an MPI call that makes a handle puts it, after releasing the one
    // held: MPI_Comm_split(..., comm.receive()).
    Handle* receive() {
        reset();
        return &handle_;
    }

    // Releases the handle now (collectively, for the kinds that are);
    // returns MPI's code for the release.
    int reset() {
        const int code = held() ? Kind::release(&handle_) : MPI_SUCCESS;
        handle_ = Kind::none();
        return code;
    }

private:
    Handle handle_ = Kind::none();
};

using Communicator = MpiHandle<mpi_kind::Communicator>;
using Datatype = MpiHandle<mpi_kind::Datatype>;
using Group = MpiHandle<mpi_kind::Group>;
using Info = MpiHandle<mpi_kind::Info>;
using Operation = MpiHandle<mpi_kind::Operation>;

// A derived datatype, committed and owned.
inline Datatype committed(MPI_Datatype type) {
    MPI_Type_commit(&type);
    return Datatype(type);
}

}  // namespace kit
