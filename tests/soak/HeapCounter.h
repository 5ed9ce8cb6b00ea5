#pragma once

#include <cstddef>

// What this test program holds on the heap through operator new, counted by the replacement
// operators in HeapCounter.cpp (under ThreadSanitizer, every heap block, through its allocation
// hooks): enough to see whether a long run keeps more than it started with.
struct HeapUse {
    std::size_t blocks = 0;
    std::size_t bytes = 0;
};

HeapUse heapInUse();
