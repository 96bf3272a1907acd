// Which route a product takes: what this processor runs, the fastest route
// that a set of processors runs and the entries fit, and MATKIT_KERNEL's
// forcing of one, all in one place.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "entries.hpp"
#include "routes.hpp"

namespace matkit::kernels {

// A set of routes, as bits that MPI can combine (a bitwise and over the
// processes gives the routes that all of them run).
class RouteSet {
public:
    constexpr RouteSet() = default;
    constexpr explicit RouteSet(std::uint32_t bits) : bits_(bits) {}
    constexpr RouteSet(std::initializer_list<Route> routes) {
        for (Route route : routes) insert(route);
    }
    constexpr void insert(Route route) { bits_ |= bit(route); }
    constexpr bool contains(Route route) const { return (bits_ & bit(route)) != 0; }
    constexpr std::uint32_t bits() const { return bits_; }

private:
    static constexpr std::uint32_t bit(Route route) { return std::uint32_t{1} << static_cast<unsigned>(route); }
    std::uint32_t bits_ = 0;
};

// The routes that this processor and its operating system run.
RouteSet runnable_routes();

// Whether the route multiplies A and B of these ranges exactly: their
// entries fit its width, and for a byte-pair route their pairs of products
// fit its 16-bit sums (byte_pairs.hpp).
bool takes(Route route, OperandRanges ranges);

// The fastest route of `runnable` that takes A and B of these ranges, a
// byte-pair route only where its 16-bit sums run fewest_chosen_groups deep
// or more. `runnable` always holds the portable route, which takes any.
Route fastest_route(OperandRanges ranges, RouteSet runnable);

// The route of that name (MATKIT_KERNEL's), if there is one.
std::optional<Route> route_named(std::string_view name);

// The environment variable that forces a route, and its value (null when
// it is unset or empty).
inline constexpr const char* forcing_variable = "MATKIT_KERNEL";
const char* forced_route_name();

// The route a product of A and B of these ranges takes where `runnable` is
// what the processors run: the one that `forced` names, or the fastest when
// `forced` is null. A name that no route has, a route not runnable or one
// that does not take the ranges is a problem, in one line that names why.
struct RouteChoice {
    Route route = Route::portable;
    std::string problem;
};
RouteChoice choose_route(OperandRanges ranges, RouteSet runnable, const char* forced);

}  // namespace matkit::kernels
