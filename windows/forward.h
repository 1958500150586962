// HOUSE_FORWARDn(f) defines extern "C" impl_f with the n parameters and the
// result of the function f, forwarding to it. The types come from f's own
// declaration through decltype.
#pragma once

#include <cstddef>
#include <tuple>

namespace house_forward {

// decltype of a function's name gives its plain function type, which the partial specialization
// below matches; any other type, such as a pointer or a member function, reaches this
// declared-only primary template and fails to compile.
template <class F>
struct Signature;
// Matches only R(A...) without a trailing ellipsis, so a variadic C prototype has no Signature and
// cannot be forwarded by these macros.
template <class R, class... A>
struct Signature<R(A...)> {
    using Result = R;
    // Packs the parameter types into a tuple to pick one by index; for ulong32(char*, char*,
    // ulong32), Arg<1> is char*, and an index past the last parameter fails at compile time.
    template <std::size_t I>
    using Arg = std::tuple_element_t<I, std::tuple<A...>>;
};

}  // namespace house_forward

#define HOUSE_R(f) house_forward::Signature<decltype(f)>::Result
// Arg is a member template, so the template keyword is needed to name it through Signature<...>::.
#define HOUSE_A(f, i) house_forward::Signature<decltype(f)>::template Arg<i>

#define HOUSE_FORWARD0(f) \
    extern "C" HOUSE_R(f) impl_##f() { return f(); }
// The number in the macro's name must equal f's parameter count: with more, Arg is out of range,
// and with fewer, the call lacks arguments unless f has defaults.
#define HOUSE_FORWARD1(f) \
    extern "C" HOUSE_R(f) impl_##f(HOUSE_A(f, 0) a) { return f(a); }
#define HOUSE_FORWARD2(f) \
    extern "C" HOUSE_R(f) impl_##f(HOUSE_A(f, 0) a, HOUSE_A(f, 1) b) { return f(a, b); }
#define HOUSE_FORWARD3(f) \
    extern "C" HOUSE_R(f) impl_##f(HOUSE_A(f, 0) a, HOUSE_A(f, 1) b, HOUSE_A(f, 2) c) { return f(a, b, c); }
#define HOUSE_FORWARD4(f)                                                                                \
    extern "C" HOUSE_R(f) impl_##f(HOUSE_A(f, 0) a, HOUSE_A(f, 1) b, HOUSE_A(f, 2) c, HOUSE_A(f, 3) d) { \
        return f(a, b, c, d);                                                                            \
    }
#define HOUSE_FORWARD5(f)                                                                               \
    extern "C" HOUSE_R(f)                                                                               \
        impl_##f(HOUSE_A(f, 0) a, HOUSE_A(f, 1) b, HOUSE_A(f, 2) c, HOUSE_A(f, 3) d, HOUSE_A(f, 4) e) { \
        return f(a, b, c, d, e);                                                                        \
    }
// The sixth parameter is g rather than f because f is the macro's own parameter and would be
// replaced by the function's name.
#define HOUSE_FORWARD6(f)                                                                              \
    extern "C" HOUSE_R(f) impl_##f(HOUSE_A(f, 0) a, HOUSE_A(f, 1) b, HOUSE_A(f, 2) c, HOUSE_A(f, 3) d, \
                                   HOUSE_A(f, 4) e, HOUSE_A(f, 5) g) {                                 \
        return f(a, b, c, d, e, g);                                                                    \
    }
#define HOUSE_FORWARD7(f)                                                                              \
    extern "C" HOUSE_R(f) impl_##f(HOUSE_A(f, 0) a, HOUSE_A(f, 1) b, HOUSE_A(f, 2) c, HOUSE_A(f, 3) d, \
                                   HOUSE_A(f, 4) e, HOUSE_A(f, 5) g, HOUSE_A(f, 6) h) {                \
        return f(a, b, c, d, e, g, h);                                                                 \
    }
// Parameter i is safe to use here because the macro's second argument to HOUSE_A is a literal
// index, not a macro parameter named i.
#define HOUSE_FORWARD8(f)                                                                                \
    extern "C" HOUSE_R(f) impl_##f(HOUSE_A(f, 0) a, HOUSE_A(f, 1) b, HOUSE_A(f, 2) c, HOUSE_A(f, 3) d,   \
                                   HOUSE_A(f, 4) e, HOUSE_A(f, 5) g, HOUSE_A(f, 6) h, HOUSE_A(f, 7) i) { \
        return f(a, b, c, d, e, g, h, i);                                                                \
    }
