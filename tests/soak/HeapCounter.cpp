#include "HeapCounter.h"

#include <atomic>
#include <cstdlib>
#include <new>

// ThreadSanitizer brings operator new and delete of its own, so there the counts come from the
// sanitizer's allocation hooks instead (every heap block, malloc's included).
#if defined(__SANITIZE_THREAD__)
#define YORL_HEAP_COUNT_BY_HOOKS 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define YORL_HEAP_COUNT_BY_HOOKS 1
#endif
#endif

#if defined(YORL_HEAP_COUNT_BY_HOOKS)
#include <sanitizer/allocator_interface.h>
#endif

namespace {

std::atomic<std::size_t> liveBlocks{0};
std::atomic<std::size_t> liveBytes{0};

// Each block carries its size in front of it, so the unsized delete can count it off again.
#if defined(YORL_HEAP_COUNT_BY_HOOKS)

void countAllocation(const volatile void*, std::size_t size) {
    liveBlocks.fetch_add(1, std::memory_order_relaxed);
    liveBytes.fetch_add(size, std::memory_order_relaxed);
}

void countRelease(const volatile void* pointer) {
    if (pointer == nullptr) return;
    liveBlocks.fetch_sub(1, std::memory_order_relaxed);
    liveBytes.fetch_sub(__sanitizer_get_allocated_size(const_cast<const void*>(pointer)),
                        std::memory_order_relaxed);
}

const int hooksInstalled = __sanitizer_install_malloc_and_free_hooks(countAllocation, countRelease);

}  // namespace

HeapUse heapInUse() {
    (void)hooksInstalled;
    return HeapUse{liveBlocks.load(), liveBytes.load()};
}

#else

constexpr std::size_t kHeader = alignof(std::max_align_t);

void* allocate(std::size_t size) {
    void* block = std::malloc(size + kHeader);
    if (block == nullptr) throw std::bad_alloc();
    *static_cast<std::size_t*>(block) = size;
    liveBlocks.fetch_add(1, std::memory_order_relaxed);
    liveBytes.fetch_add(size, std::memory_order_relaxed);
    return static_cast<char*>(block) + kHeader;
}

void release(void* pointer) noexcept {
    if (pointer == nullptr) return;
    void* block = static_cast<char*>(pointer) - kHeader;
    liveBlocks.fetch_sub(1, std::memory_order_relaxed);
    liveBytes.fetch_sub(*static_cast<std::size_t*>(block), std::memory_order_relaxed);
    std::free(block);
}

}  // namespace

HeapUse heapInUse() {
    return HeapUse{liveBlocks.load(), liveBytes.load()};
}

void* operator new(std::size_t size) {
    return allocate(size);
}

void* operator new[](std::size_t size) {
    return allocate(size);
}

void operator delete(void* pointer) noexcept {
    release(pointer);
}

void operator delete[](void* pointer) noexcept {
    release(pointer);
}

void operator delete(void* pointer, std::size_t) noexcept {
    release(pointer);
}

void operator delete[](void* pointer, std::size_t) noexcept {
    release(pointer);
}

#endif
