#include "dispatch.hpp"

#include <cstdlib>

namespace tilecalc::kernels {

namespace {

// From the fastest: every 8-bit route before the 16-bit ones of the same
// registers, the 16-bit ones before the int32 routes (two products per lane
// and instruction), zmm before ymm.
constexpr Route fastest_first[] = {Route::vnni8,   Route::vnni16, Route::avx_vnni8, Route::avx_vnni16,
                                   Route::avx2_16, Route::avx512, Route::avx2,      Route::portable};
static_assert(std::size(fastest_first) == route_count);

// What a route needs of the processor, as its documentation names it.
const char* requirement(Route route) {
    switch (route) {
        case Route::portable:
            return "";
        case Route::avx2:
        case Route::avx2_16:
            return "AVX2";
        case Route::avx512:
            return "AVX-512 (AVX512F)";
        case Route::avx_vnni16:
        case Route::avx_vnni8:
            return "AVX-VNNI";
        case Route::vnni16:
        case Route::vnni8:
            return "AVX-512 VNNI (AVX512F, AVX512BW, AVX512VL and AVX512_VNNI)";
    }
    return "";
}

std::string route_list() {
    std::string list;
    for (const RouteInfo& route : route_table) list += (list.empty() ? "" : ", ") + std::string(route.name);
    return list;
}

}  // namespace

RouteSet runnable_routes() {
    RouteSet routes{Route::portable};
#if defined(__x86_64__)
    // libgcc's cpuid check counts a feature only where the operating system
    // saves its registers too: the AVX ones (AVX2, AVX-VNNI) only when XGETBV
    // shows the XMM and YMM state enabled (XCR0 & 0x6), the AVX-512 ones only
    // when it also shows the opmask and all of ZMM0-31 (XCR0 & 0xe6), as the
    // objdump -d of GCC 12's libgcc.a (cpuinfo.o) shows.
    __builtin_cpu_init();
    const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2) {
        routes.insert(Route::avx2);
        routes.insert(Route::avx2_16);
    }
    if (__builtin_cpu_supports("avx512f")) routes.insert(Route::avx512);
    if (avx2 && __builtin_cpu_supports("avxvnni")) {
        routes.insert(Route::avx_vnni16);
        routes.insert(Route::avx_vnni8);
    }
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl") &&
        __builtin_cpu_supports("avx512vnni")) {
        routes.insert(Route::vnni16);
        routes.insert(Route::vnni8);
    }
#endif
    return routes;
}

Route fastest_route(EntryRange entries, RouteSet runnable) {
    for (Route route : fastest_first) {
        if (runnable.contains(route) && fits(entries, info(route).entries)) return route;
    }
    return Route::portable;
}

std::optional<Route> route_named(std::string_view name) {
    for (std::size_t r = 0; r < route_count; ++r) {
        if (name == route_table[r].name) return static_cast<Route>(r);
    }
    return std::nullopt;
}

const char* forced_route_name() {
    const char* name = std::getenv(forcing_variable);
    return name != nullptr && *name != '\0' ? name : nullptr;
}

RouteChoice choose_route(EntryRange entries, RouteSet runnable, const char* forced) {
    if (forced == nullptr) return {fastest_route(entries, runnable), {}};
    const std::string setting = std::string(forcing_variable) + "=" + forced;
    const std::optional<Route> route = route_named(forced);
    if (!route) return {Route::portable, setting + " names no kernel; the kernels are " + route_list()};
    if (!runnable.contains(*route)) {
        return {*route, setting + ": this processor does not run " + requirement(*route)};
    }
    const EntryType type = info(*route).entries;
    if (!fits(entries, type)) {
        return {*route, setting + " takes entries in " + range_text(type_range(type)) +
                            ", and A and B hold entries in " + range_text(entries)};
    }
    return {*route, {}};
}

}  // namespace tilecalc::kernels
