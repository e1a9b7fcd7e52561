#pragma once
// An invariant of a fuzz target. A broken one prints what failed and aborts,
// which libFuzzer reports as a crash (and saves the input) and which fails
// the corpus replay test.
#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(...)                                                                        \
  do {                                                                                         \
    if (!(__VA_ARGS__)) {                                                                      \
      std::fprintf(stderr, "%s:%d: invariant broken: %s\n", __FILE__, __LINE__, #__VA_ARGS__); \
      std::abort();                                                                            \
    }                                                                                          \
  } while (false)
