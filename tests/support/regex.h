// <regex> for the tests. g++ 12, optimising with the address and
// undefined-behaviour sanitizers, takes the std::function in a state of the
// regex automaton, moved as the automaton grows, for maybe uninitialised:
// a false alarm inside the library's own regex code, silenced for that
// code alone.
#pragma once
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <regex>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
