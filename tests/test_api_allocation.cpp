// Heap use of the exported functions, seen through the allocator of this
// test program: malloc, calloc, realloc, aligned_alloc, posix_memalign, free
// and every form of operator new and delete are replaced here and forward to
// the real allocator (glibc's, or the sanitizer runtime's when one is linked
// in). While the probe is armed it counts the blocks obtained and released
// and can make the n-th allocation fail.
//
// Proves: Process, SetParameter and GetParameter allocate and release
// nothing, on any path; Init obtains exactly the handle and its two blocks
// and Uninit releases exactly those; an allocation failure at each of the
// three steps of Init returns ZE_ERR_OUT_OF_MEMORY, releases every block
// obtained before it and stores nothing through handleOut.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <vector>

#include "interface/decoder_state.h"
#include "stream_builder.h"
#include "zeEVRCDec.h"

// ---------------------------------------------------------------------------
// The real allocator. A sanitizer runtime linked into the program owns the
// heap and exports its entry points under these names (weak: absent
// otherwise); without one, glibc's own entry points are used.
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* p, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void* p);
[[gnu::weak]] void* __interceptor_malloc(std::size_t size);
[[gnu::weak]] void* __interceptor_calloc(std::size_t count, std::size_t size);
[[gnu::weak]] void* __interceptor_realloc(void* p, std::size_t size);
[[gnu::weak]] void* __interceptor_aligned_alloc(std::size_t alignment, std::size_t size);
[[gnu::weak]] void __interceptor_free(void* p);
}

// The replacements run before a sanitizer runtime has set up its shadow
// memory, so they are not instrumented themselves.
#define ZEEVRC_PROBE __attribute__((no_sanitize("address", "undefined")))

namespace {

ZEEVRC_PROBE bool sanitizerHeap() { return __interceptor_malloc != nullptr; }

ZEEVRC_PROBE void* realMalloc(std::size_t size) {
    return sanitizerHeap() ? __interceptor_malloc(size) : __libc_malloc(size);
}
ZEEVRC_PROBE void* realCalloc(std::size_t count, std::size_t size) {
    return sanitizerHeap() ? __interceptor_calloc(count, size) : __libc_calloc(count, size);
}
ZEEVRC_PROBE void* realRealloc(void* p, std::size_t size) {
    return sanitizerHeap() ? __interceptor_realloc(p, size) : __libc_realloc(p, size);
}
ZEEVRC_PROBE void* realAligned(std::size_t alignment, std::size_t size) {
    // aligned_alloc wants a multiple of the alignment.
    size = (size + alignment - 1) / alignment * alignment;
    return sanitizerHeap() ? __interceptor_aligned_alloc(alignment, size) : __libc_memalign(alignment, size);
}
ZEEVRC_PROBE void realFree(void* p) {
    if (sanitizerHeap()) {
        __interceptor_free(p);
    } else {
        __libc_free(p);
    }
}

// The probe. The test program is single-threaded while it is armed.
struct Probe {
    bool armed = false;
    int attempts = 0;  // allocation calls, failed ones included
    int failAt = 0;    // 1-based attempt that fails; 0: none
    int reallocs = 0;
    std::array<void*, 32> obtained{};
    int obtainedCount = 0;
    std::array<void*, 32> released{};
    int releasedCount = 0;
};
Probe probe;

void arm(int failAt = 0) {
    probe = Probe{};
    probe.failAt = failAt;
    probe.armed = true;
}
void disarm() { probe.armed = false; }

// Whether this allocation attempt is to fail (counted either way).
ZEEVRC_PROBE bool allocationFails() {
    if (!probe.armed) {
        return false;
    }
    ++probe.attempts;
    return probe.attempts == probe.failAt;
}
ZEEVRC_PROBE void* obtained(void* p) {
    if (probe.armed && p != nullptr && probe.obtainedCount < static_cast<int>(probe.obtained.size())) {
        probe.obtained[static_cast<std::size_t>(probe.obtainedCount++)] = p;
    }
    return p;
}
ZEEVRC_PROBE void released(void* p) {
    if (probe.armed && p != nullptr && probe.releasedCount < static_cast<int>(probe.released.size())) {
        probe.released[static_cast<std::size_t>(probe.releasedCount++)] = p;
    }
}

ZEEVRC_PROBE void* allocate(std::size_t size) { return allocationFails() ? nullptr : obtained(realMalloc(size)); }
ZEEVRC_PROBE void* allocateAligned(std::size_t alignment, std::size_t size) {
    return allocationFails() ? nullptr : obtained(realAligned(alignment, size));
}
ZEEVRC_PROBE void* allocateOrThrow(std::size_t size) {
    void* p = allocate(size == 0 ? 1 : size);
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    return p;
}
ZEEVRC_PROBE void* allocateAlignedOrThrow(std::size_t alignment, std::size_t size) {
    void* p = allocateAligned(alignment, size == 0 ? 1 : size);
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    return p;
}
ZEEVRC_PROBE void release(void* p) {
    released(p);
    realFree(p);
}

}  // namespace

extern "C" {
ZEEVRC_PROBE void* malloc(std::size_t size) { return allocate(size); }
ZEEVRC_PROBE void* calloc(std::size_t count, std::size_t size) {
    return allocationFails() ? nullptr : obtained(realCalloc(count, size));
}
ZEEVRC_PROBE void* realloc(void* p, std::size_t size) {
    if (probe.armed) {
        ++probe.reallocs;
    }
    if (allocationFails()) {
        return nullptr;
    }
    released(p);
    return obtained(realRealloc(p, size));
}
ZEEVRC_PROBE void* aligned_alloc(std::size_t alignment, std::size_t size) { return allocateAligned(alignment, size); }
ZEEVRC_PROBE int posix_memalign(void** out, std::size_t alignment, std::size_t size) {
    void* p = allocateAligned(alignment, size);
    if (p == nullptr) {
        return 12;  // ENOMEM
    }
    *out = p;
    return 0;
}
ZEEVRC_PROBE void free(void* p) { release(p); }
}

ZEEVRC_PROBE void* operator new(std::size_t size) { return allocateOrThrow(size); }
ZEEVRC_PROBE void* operator new[](std::size_t size) { return allocateOrThrow(size); }
ZEEVRC_PROBE void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return allocate(size == 0 ? 1 : size);
}
ZEEVRC_PROBE void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return allocate(size == 0 ? 1 : size);
}
ZEEVRC_PROBE void* operator new(std::size_t size, std::align_val_t a) {
    return allocateAlignedOrThrow(static_cast<std::size_t>(a), size);
}
ZEEVRC_PROBE void* operator new[](std::size_t size, std::align_val_t a) {
    return allocateAlignedOrThrow(static_cast<std::size_t>(a), size);
}
ZEEVRC_PROBE void* operator new(std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
    return allocateAligned(static_cast<std::size_t>(a), size == 0 ? 1 : size);
}
ZEEVRC_PROBE void* operator new[](std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
    return allocateAligned(static_cast<std::size_t>(a), size == 0 ? 1 : size);
}
ZEEVRC_PROBE void operator delete(void* p) noexcept { release(p); }
ZEEVRC_PROBE void operator delete[](void* p) noexcept { release(p); }
ZEEVRC_PROBE void operator delete(void* p, std::size_t) noexcept { release(p); }
ZEEVRC_PROBE void operator delete[](void* p, std::size_t) noexcept { release(p); }
ZEEVRC_PROBE void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
ZEEVRC_PROBE void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }
ZEEVRC_PROBE void operator delete(void* p, std::align_val_t) noexcept { release(p); }
ZEEVRC_PROBE void operator delete[](void* p, std::align_val_t) noexcept { release(p); }
ZEEVRC_PROBE void operator delete(void* p, std::size_t, std::align_val_t) noexcept { release(p); }
ZEEVRC_PROBE void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { release(p); }
ZEEVRC_PROBE void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { release(p); }
ZEEVRC_PROBE void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { release(p); }

namespace zeevrc {
namespace {

std::vector<void*> sorted(const std::array<void*, 32>& a, int count) {
    std::vector<void*> v(a.begin(), a.begin() + count);
    std::sort(v.begin(), v.end());
    return v;
}

// Keeps the compiler from removing an allocation whose result is unused.
void keep(void* p) { asm volatile("" : : "r"(p) : "memory"); }

TEST(Allocation, TheProbeSeesEveryKindOfAllocation) {
    arm();
    void* m = std::malloc(8);
    keep(m);
    void* c = std::calloc(2, 8);
    keep(c);
    m = std::realloc(m, 64);
    keep(m);
    int* n = new int(1);
    keep(n);
    int* a = new int[4];
    keep(a);
    std::free(m);
    std::free(c);
    delete n;
    delete[] a;
    disarm();
    EXPECT_EQ(probe.attempts, 5);
    EXPECT_EQ(probe.reallocs, 1);
    EXPECT_EQ(probe.obtainedCount, 5);
    EXPECT_EQ(probe.releasedCount, 5);  // the block realloc moved away from, and four frees
}

TEST(Allocation, InitObtainsThreeBlocksAndUninitReleasesExactlyThose) {
    DecoderHandle* dec = nullptr;
    arm();
    const zeEVRCResult r = zeEVRCDecInit(&dec);
    disarm();
    ASSERT_EQ(r, ZE_ERR_NONE);
    EXPECT_EQ(probe.attempts, 3);
    EXPECT_EQ(probe.reallocs, 0);
    EXPECT_EQ(probe.releasedCount, 0);
    ASSERT_EQ(probe.obtainedCount, 3);
    const std::vector<void*> blocks = sorted(probe.obtained, probe.obtainedCount);
    std::vector<void*> expected = {dec, dec->params, dec->state};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(blocks, expected);

    arm();
    EXPECT_EQ(zeEVRCDecUninit(dec), ZE_ERR_NONE);
    disarm();
    EXPECT_EQ(probe.attempts, 0);
    EXPECT_EQ(sorted(probe.released, probe.releasedCount), expected);
}

TEST(Allocation, AFailureAtEachStepOfInitReleasesWhatWasObtained) {
    for (int step = 1; step <= 3; ++step) {
        SCOPED_TRACE(testing::Message() << "allocation " << step << " fails");
        DecoderHandle sentinel{};
        DecoderHandle* dec = &sentinel;
        arm(step);
        const zeEVRCResult r = zeEVRCDecInit(&dec);
        disarm();
        EXPECT_EQ(r, ZE_ERR_OUT_OF_MEMORY);
        EXPECT_EQ(dec, &sentinel) << "nothing is stored through handleOut";
        EXPECT_EQ(probe.attempts, step) << "Init stops at the failing allocation";
        EXPECT_EQ(probe.obtainedCount, step - 1);
        EXPECT_EQ(sorted(probe.released, probe.releasedCount), sorted(probe.obtained, probe.obtainedCount))
            << "every block obtained before the failure is released, nothing else";
    }
    // The allocator works again: so does Init.
    DecoderHandle* dec = nullptr;
    ASSERT_EQ(zeEVRCDecInit(&dec), ZE_ERR_NONE);
    EXPECT_EQ(zeEVRCDecUninit(dec), ZE_ERR_NONE);
}

TEST(Allocation, DecodingAndParametersAllocateNothing) {
    // Every packet kind and every failing check, prepared before arming.
    test::StreamBuilder b(3);
    std::vector<test::Packet> packets;
    b.speech(packets, 20);
    b.noise(packets, 5);
    packets.push_back(test::blankPacket());
    packets.push_back({1, 0xFF, 0xFF});
    packets.push_back({1, 0xFF, 0xFF});
    packets.push_back({1, 0xFF, 0xFF});
    packets.push_back(test::BitWriter().packet(4, 22));
    b.speech(packets, 3);
    packets.push_back(b.eighth());
    for (int i = 0; i < 10; ++i) {
        packets.push_back(test::blankPacket());
    }
    b.speech(packets, 5);
    test::Packet tooShort = b.full(40);
    test::Packet badRate = {2};

    DecoderHandle* dec = nullptr;
    ASSERT_EQ(zeEVRCDecInit(&dec), ZE_ERR_NONE);
    std::int16_t pcm[160];
    std::int32_t value = 0;
    int accepted = 0;
    int rejected = 0;
    arm();
    for (std::size_t i = 0; i < packets.size(); ++i) {
        if (i % 7 == 3) {
            accepted += zeEVRCDecSetParameter(dec, ZE_PID_EVRC_POSTFILTER, static_cast<std::int32_t>(i % 2)) ==
                        ZE_ERR_NONE;
        }
        CodecBuffer in{packets[i].data(), static_cast<std::uint32_t>(packets[i].size())};
        CodecBuffer out{reinterpret_cast<std::uint8_t*>(pcm), sizeof pcm};
        accepted += zeEVRCDecProcess(dec, &in, &out, nullptr) == ZE_ERR_NONE;
    }
    for (std::uint32_t id : {ZE_PID_CHANNELS, ZE_PID_SAMPLE_RATE, ZE_PID_EVRC_POSTFILTER}) {
        accepted += zeEVRCDecGetParameter(dec, id, &value) == ZE_ERR_NONE;
    }
    // The failing calls.
    CodecBuffer shortIn{tooShort.data(), 22};
    CodecBuffer badIn{badRate.data(), 1};
    CodecBuffer smallOut{reinterpret_cast<std::uint8_t*>(pcm), 319};
    CodecBuffer out{reinterpret_cast<std::uint8_t*>(pcm), sizeof pcm};
    CodecBuffer goodIn{tooShort.data(), 23};
    rejected += zeEVRCDecProcess(dec, &shortIn, &out, nullptr) == ZE_ERR_INPUT_TOO_SHORT;
    rejected += zeEVRCDecProcess(dec, &badIn, &out, nullptr) == ZE_ERR_EVRC_INVALID_RATE;
    rejected += zeEVRCDecProcess(dec, &goodIn, &smallOut, nullptr) == ZE_ERR_OUTPUT_TOO_SMALL;
    rejected += zeEVRCDecProcess(nullptr, &goodIn, &out, nullptr) == ZE_ERR_INVALID_ARG;
    rejected += zeEVRCDecSetParameter(dec, ZE_PID_SAMPLE_RATE, 1) == ZE_ERR_WRONG_PARAM_ID;
    rejected += zeEVRCDecGetParameter(dec, 0, &value) == ZE_ERR_WRONG_PARAM_ID;
    disarm();
    zeEVRCDecUninit(dec);

    const int sets = static_cast<int>((packets.size() + 3) / 7);
    EXPECT_EQ(accepted, static_cast<int>(packets.size()) + sets + 3);
    EXPECT_EQ(rejected, 6);
    EXPECT_EQ(probe.attempts, 0) << "allocations while decoding";
    EXPECT_EQ(probe.releasedCount, 0) << "releases while decoding";
}

}  // namespace
}  // namespace zeevrc
