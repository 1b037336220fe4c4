// What a fuzz target asserts of the code it drives: a broken property stops the run,
// and libFuzzer keeps the input that broke it.
#pragma once

#include <cstdlib>

inline void Check(bool condition) {
    if (!condition)
        std::abort();
}
