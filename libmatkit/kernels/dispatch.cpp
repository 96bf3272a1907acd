#include "dispatch.hpp"

#include <cstdlib>

#include "byte_pairs.hpp"

namespace matkit::kernels {

namespace {

// The features of routes' rows that this processor and its operating system
// have. libgcc's cpuid check counts a feature only where the operating
// system saves its registers too: the AVX ones (AVX2, AVX-VNNI) only when
// XGETBV shows the XMM and YMM state enabled (XCR0 & 0x6), the AVX-512 ones
// only when it also shows the opmask and all of ZMM0-31 (XCR0 & 0xe6), as
// the objdump -d of GCC 12's libgcc.a (cpuinfo.o) shows.
std::uint32_t processor_features() {
    std::uint32_t features = 0;
#if defined(__x86_64__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) features |= feature::avx2;
    if (__builtin_cpu_supports("avx512f")) features |= feature::avx512f;
    if (__builtin_cpu_supports("avx512bw")) features |= feature::avx512bw;
    if (__builtin_cpu_supports("avx512vl")) features |= feature::avx512vl;
    if (__builtin_cpu_supports("avx512vnni")) features |= feature::avx512_vnni;
    if (__builtin_cpu_supports("avxvnni")) features |= feature::avx_vnni;
#endif
    return features;
}

std::string route_list() {
    std::string list;
    for (const RouteInfo& route : route_table) list += (list.empty() ? "" : ", ") + std::string(route.name);
    return list;
}

}  // namespace

RouteSet runnable_routes() {
    const std::uint32_t features = processor_features();
    RouteSet routes;
    for (const RouteInfo& route : route_table) {
        if ((route.features & features) == route.features) routes.insert(route.route);
    }
    return routes;
}

bool takes(Route route, OperandRanges ranges) {
    return fits(ranges, info(route).entries) &&
           (info(route).product != LaneProduct::byte_pairs || int16_sum_groups(ranges) > 0);
}

Route fastest_route(OperandRanges ranges, RouteSet runnable) {
    const bool deep_enough = int16_sum_groups(ranges) >= fewest_chosen_groups;
    for (Route route : fastest_first.routes) {
        const bool byte_pairs = info(route).product == LaneProduct::byte_pairs;
        if (runnable.contains(route) && takes(route, ranges) && (deep_enough || !byte_pairs)) return route;
    }
    return Route::portable;
}

std::optional<Route> route_named(std::string_view name) {
    for (const RouteInfo& route : route_table) {
        if (name == route.name) return route.route;
    }
    return std::nullopt;
}

const char* forced_route_name() {
    const char* name = std::getenv(forcing_variable);
    return name != nullptr && *name != '\0' ? name : nullptr;
}

RouteChoice choose_route(OperandRanges ranges, RouteSet runnable, const char* forced) {
    if (forced == nullptr) return {fastest_route(ranges, runnable), {}};
    const std::string setting = std::string(forcing_variable) + "=" + forced;
    const std::optional<Route> route = route_named(forced);
    if (!route) return {Route::portable, setting + " names no kernel; the kernels are " + route_list()};
    if (!runnable.contains(*route)) {
        return {*route, setting + ": this processor does not run " + info(*route).requirement};
    }
    const EntryType type = info(*route).entries;
    if (!fits(ranges, type)) {
        return {*route, setting + " takes entries in " + range_text(type_range(type)) +
                            ", and A and B hold entries in " + range_text(combined(ranges.a, ranges.b))};
    }
    if (!takes(*route, ranges)) {
        return {*route, setting + " sums pairs of products in 16 bits, which A in " + range_text(ranges.a) +
                            " by B in " + range_text(ranges.b) + " can overflow"};
    }
    return {*route, {}};
}

}  // namespace matkit::kernels
