// The audio thread may not allocate: an allocation can take a lock or a
// system call and miss the device's deadline. This program replaces the
// allocation functions with counting ones and counts only while a block is
// being processed.
//
// operator new is counted in every build. malloc, calloc and realloc are
// counted too where ZEPHRA_COUNT_MALLOC is defined (not under a sanitizer,
// which owns malloc itself); they forward to the C library's own allocator.
#include "callback_harness.h"

#include "audio/status_queue.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <sstream>

namespace {

// Only this thread's allocations, and only inside the window.
thread_local bool counting = false;
thread_local long allocations = 0;

void note_allocation() {
    if (counting) {
        ++allocations;
    }
}

void* allocate(std::size_t size) {
    note_allocation();
    void* memory = std::malloc(size != 0 ? size : 1);
    if (memory == nullptr) {
        throw std::bad_alloc();
    }
    return memory;
}

void* allocate_aligned(std::size_t size, std::align_val_t alignment) {
    note_allocation();
    const std::size_t align = static_cast<std::size_t>(alignment);
    const std::size_t rounded = (size + align - 1) / align * align;
    void* memory = std::aligned_alloc(align, rounded != 0 ? rounded : align);
    if (memory == nullptr) {
        throw std::bad_alloc();
    }
    return memory;
}

} // namespace

// Every form, so that no allocation slips past the count and, under
// AddressSanitizer, every release matches its allocation.
void* operator new(std::size_t size) {
    return allocate(size);
}
void* operator new[](std::size_t size) {
    return allocate(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
    return operator new(size, tag);
}
void* operator new(std::size_t size, std::align_val_t alignment) {
    return allocate_aligned(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
    return allocate_aligned(size, alignment);
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    try {
        return allocate_aligned(size, alignment);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, std::align_val_t alignment,
                     const std::nothrow_t& tag) noexcept {
    return operator new(size, alignment, tag);
}
void operator delete(void* memory) noexcept {
    std::free(memory);
}
void operator delete[](void* memory) noexcept {
    std::free(memory);
}
void operator delete(void* memory, std::size_t) noexcept {
    std::free(memory);
}
void operator delete[](void* memory, std::size_t) noexcept {
    std::free(memory);
}
void operator delete(void* memory, const std::nothrow_t&) noexcept {
    std::free(memory);
}
void operator delete[](void* memory, const std::nothrow_t&) noexcept {
    std::free(memory);
}
void operator delete(void* memory, std::align_val_t) noexcept {
    std::free(memory);
}
void operator delete[](void* memory, std::align_val_t) noexcept {
    std::free(memory);
}
void operator delete(void* memory, std::size_t, std::align_val_t) noexcept {
    std::free(memory);
}
void operator delete[](void* memory, std::size_t, std::align_val_t) noexcept {
    std::free(memory);
}
void operator delete(void* memory, std::align_val_t, const std::nothrow_t&) noexcept {
    std::free(memory);
}
void operator delete[](void* memory, std::align_val_t, const std::nothrow_t&) noexcept {
    std::free(memory);
}

#ifdef ZEPHRA_COUNT_MALLOC
// glibc's own allocator under its internal names; everything that is not
// replaced here (free, memalign, ...) keeps using the same heap.
extern "C" void* __libc_malloc(std::size_t size);
extern "C" void* __libc_calloc(std::size_t count, std::size_t size);
extern "C" void* __libc_realloc(void* memory, std::size_t size);

extern "C" void* malloc(std::size_t size) {
    note_allocation();
    return __libc_malloc(size);
}
extern "C" void* calloc(std::size_t count, std::size_t size) {
    note_allocation();
    return __libc_calloc(count, size);
}
extern "C" void* realloc(void* memory, std::size_t size) {
    note_allocation();
    return __libc_realloc(memory, size);
}
#endif

namespace {

long allocations_during(void (*work)()) {
    allocations = 0;
    counting = true;
    work();
    counting = false;
    return allocations;
}

std::vector<float> input_block;
std::vector<float> output_block;

void process_block() {
    call_audio_callback(input_block.data(), output_block.data(), input_block.size());
}

void process_flagged_block() {
    call_audio_callback(input_block.data(), output_block.data(), input_block.size(), 0x1F);
}

void prepare_blocks(std::size_t frames) {
    input_block = ramp(frames);
    output_block.assign(frames, 0.0f);
}

using CallbackAllocation = Callback_test;

TEST_F(CallbackAllocation, TheCounterSeesAllocationsInTheWindow) {
    static void* volatile kept;
    // With malloc counted too, operator new counts twice.
    EXPECT_LE(1, allocations_during([] { kept = ::operator new(16); }));
    ::operator delete(kept);
    EXPECT_EQ(0, allocations_during([] {}));
#ifdef ZEPHRA_COUNT_MALLOC
    EXPECT_EQ(1, allocations_during([] { kept = std::malloc(16); }));
    std::free(kept);
#endif
}

TEST_F(CallbackAllocation, ABlockWithoutFlagsAllocatesNothing) {
    for (const std::uint32_t buffersize : {512u, 0u}) {
        SCOPED_TRACE(buffersize);
        prepare("audio_copy", buffersize);
        // With buffersize 0 this block goes through the plugin in three pieces.
        prepare_blocks(buffersize != 0 ? buffersize : 10000);

        EXPECT_EQ(0, allocations_during(process_block));
        EXPECT_NE(0u, recorded_run_count);
        EXPECT_EQ(bits_of(input_block), bits_of(output_block));
    }
}

TEST_F(CallbackAllocation, AFlaggedBlockQueuesItsLineWithoutAllocating) {
    prepare("audio_copy", 512);
    prepare_blocks(512);

    EXPECT_EQ(0, allocations_during(process_flagged_block));

    std::ostringstream written;
    EXPECT_EQ(1u, write_queued_status_lines(written));
    EXPECT_EQ(status_line(0x1F), written.str());
    EXPECT_EQ(1u, recorded_run_count);
}

} // namespace
