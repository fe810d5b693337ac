// The system heap: block arithmetic, splitting, merging, zero-fill, the fatal
// conditions and per-thread tracking. Runs on the simulated device, so every
// allocation below is served from the device's heap region.
#include <tarn/tarn.h>

#include <gtest/gtest.h>
#include <tarn_test.h>

#include <cstring>

// The compiler does not know that this heap zero-fills every block.
#if !defined(__clang__) // GCC only
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace {

// Results the fatal cases discard; volatile so the calls stay.
void* volatile discarded = nullptr;
const char* volatile no_text = nullptr;

constexpr size_t kRegionBytes = 2129384;
// Bigger than any hole the start-up leaves, so first fit takes the block we expect.
constexpr size_t kLarge = 200000;

void expect_crash(const corvid::testing::Result& result, const char* message) {
    ASSERT_TRUE(result.crash.has_value()) << result.console;
    EXPECT_EQ(result.crash->message, message);
}

TEST(Heap, FreshHeapFiguresAndBlockSizes) {
    size_t total = 0;
    size_t fresh_free = 0;
    size_t after_one = 0;
    size_t after_nine = 0;
    size_t after_eight = 0;
    size_t minimum = 0;
    size_t after_free = 0;
    auto result = corvid::testing::run_as_main([&] {
        // Nothing has allocated yet: this first request sets the heap up.
        void* one = malloc(1);
        total = xPortGetTotalHeapSize();
        fresh_free = xPortGetFreeHeapSize() + 16;
        after_one = xPortGetFreeHeapSize();
        void* nine = malloc(9);
        after_nine = xPortGetFreeHeapSize();
        void* eight = malloc(8);
        after_eight = xPortGetFreeHeapSize();
        free(nine);
        free(eight);
        free(one);
        minimum = xPortGetMinimumEverFreeHeapSize();
        after_free = xPortGetFreeHeapSize();
    });
    ASSERT_TRUE(result.finished) << result.console;
    EXPECT_EQ(total, kRegionBytes);
    EXPECT_EQ(fresh_free, kRegionBytes - 8); // the end marker
    EXPECT_EQ(fresh_free - after_one, 16U);
    EXPECT_EQ(after_one - after_nine, 24U);
    EXPECT_EQ(after_nine - after_eight, 16U);
    EXPECT_EQ(minimum, after_eight);
    EXPECT_EQ(after_free, fresh_free);
}

TEST(Heap, SplitOnlyWhenTheRemainderExceedsTwoHeaders) {
    size_t whole_block_taken = 0;
    size_t split_block_taken = 0;
    size_t hole = 0;
    auto result = corvid::testing::run([&] {
        void* block = malloc(kLarge);
        void* guard = malloc(kLarge); // keeps the hole from merging with the free tail
        hole = memmgr_heap_get_payload_size(block) + MEMMGR_HEAP_BLOCK_HEADER_SIZE;
        free(block);

        // A remainder of exactly 16 bytes stays with the block.
        size_t before = xPortGetFreeHeapSize();
        void* fit = malloc(hole - 16 - MEMMGR_HEAP_BLOCK_HEADER_SIZE);
        whole_block_taken = before - xPortGetFreeHeapSize();
        free(fit);

        // A remainder of 24 bytes becomes a free block of its own.
        before = xPortGetFreeHeapSize();
        fit = malloc(hole - 24 - MEMMGR_HEAP_BLOCK_HEADER_SIZE);
        split_block_taken = before - xPortGetFreeHeapSize();
        free(fit);
        free(guard);
    });
    ASSERT_TRUE(result.finished) << result.console;
    EXPECT_EQ(whole_block_taken, hole);
    EXPECT_EQ(split_block_taken, hole - 24);
}

TEST(Heap, NeighboursMergeInEitherOrder) {
    bool merged[2] = {};
    auto result = corvid::testing::run([&] {
        for(int order = 0; order < 2; order++) {
            void* a = malloc(kLarge);
            void* b = malloc(kLarge);
            void* guard = malloc(kLarge);
            size_t combined = 2 * (kLarge + MEMMGR_HEAP_BLOCK_HEADER_SIZE);
            if(order == 0) {
                free(a);
                free(b);
            } else {
                free(b);
                free(a);
            }
            // Only the merged hole (before the guard) can hold this at a's address.
            void* both = malloc(combined - MEMMGR_HEAP_BLOCK_HEADER_SIZE);
            merged[order] = both == a;
            free(both);
            free(guard);
        }
    });
    ASSERT_TRUE(result.finished) << result.console;
    EXPECT_TRUE(merged[0]);
    EXPECT_TRUE(merged[1]);
}

TEST(Heap, MemoryIsAlwaysZeroFilled) {
    bool reused = false;
    bool zeroed = true;
    bool calloc_zeroed = true;
    auto result = corvid::testing::run([&] {
        unsigned char* block = static_cast<unsigned char*>(malloc(kLarge));
        void* guard = malloc(kLarge);
        memset(block, 0xA5, kLarge);
        free(block);
        unsigned char* again = static_cast<unsigned char*>(malloc(kLarge));
        reused = again == block;
        for(size_t i = 0; i < kLarge; i++) zeroed = zeroed && again[i] == 0;
        free(again);
        unsigned char* table = static_cast<unsigned char*>(calloc(1000, 4));
        for(size_t i = 0; i < 4000; i++) calloc_zeroed = calloc_zeroed && table[i] == 0;
        free(table);
        free(guard);
    });
    ASSERT_TRUE(result.finished) << result.console;
    EXPECT_TRUE(reused);
    EXPECT_TRUE(zeroed);
    EXPECT_TRUE(calloc_zeroed);
}

TEST(Heap, ReallocKeepsTheOldBytes) {
    bool shrunk_kept = true;
    bool grown_kept = true;
    bool grown_zeroed = true;
    bool size_zero_frees = false;
    auto result = corvid::testing::run([&] {
        unsigned char* data = static_cast<unsigned char*>(malloc(64));
        for(int i = 0; i < 64; i++) data[i] = (unsigned char)(i + 1);
        data = static_cast<unsigned char*>(realloc(data, 16));
        for(int i = 0; i < 16; i++) shrunk_kept = shrunk_kept && data[i] == i + 1;
        data = static_cast<unsigned char*>(realloc(data, 256));
        for(int i = 0; i < 16; i++) grown_kept = grown_kept && data[i] == i + 1;
        for(int i = 16; i < 256; i++) grown_zeroed = grown_zeroed && data[i] == 0;
        size_t before = xPortGetFreeHeapSize();
        size_zero_frees = realloc(data, 0) == nullptr && xPortGetFreeHeapSize() > before;
    });
    ASSERT_TRUE(result.finished) << result.console;
    EXPECT_TRUE(shrunk_kept);
    EXPECT_TRUE(grown_kept);
    EXPECT_TRUE(grown_zeroed);
    EXPECT_TRUE(size_zero_frees);
}

// A merged free block still holds the absorbed block's header; a block carved
// from it is zeroed only as far as asked, and realloc copies the whole old
// payload, padding included. Growth must still read zero past the old bytes.
TEST(Heap, ReallocGrowthIsZeroPastTheOldBytes) {
    bool adjacent = false;
    size_t first_dirty = SIZE_MAX;
    auto result = corvid::testing::run([&] {
        unsigned char* x = static_cast<unsigned char*>(malloc(24));
        unsigned char* y = static_cast<unsigned char*>(malloc(24));
        adjacent = y == x + 24 + MEMMGR_HEAP_BLOCK_HEADER_SIZE;
        free(y);
        free(x);
        unsigned char* p = static_cast<unsigned char*>(malloc(28));
        memset(p, 0x5A, 28);
        p = static_cast<unsigned char*>(realloc(p, 64));
        for(size_t i = 28; i < 64 && first_dirty == SIZE_MAX; i++) {
            if(p[i] != 0) first_dirty = i;
        }
        free(p);
    });
    ASSERT_TRUE(result.finished) << result.console;
    ASSERT_TRUE(adjacent); // the case needs two touching blocks
    EXPECT_EQ(first_dirty, SIZE_MAX) << "non-zero byte at " << first_dirty;
}

// realloc(NULL, n) is malloc(n), except that a size of 0 returns null, as
// realloc of any pointer to size 0 does.
TEST(Heap, ReallocOfNull) {
    bool zero_is_null = false;
    bool sized_is_zeroed = true;
    size_t consumed = 0;
    auto result = corvid::testing::run([&] {
        size_t before = xPortGetFreeHeapSize();
        zero_is_null = realloc(nullptr, 0) == nullptr;
        consumed = before - xPortGetFreeHeapSize();
        unsigned char* block = static_cast<unsigned char*>(realloc(nullptr, 40));
        for(int i = 0; i < 40; i++) sized_is_zeroed = sized_is_zeroed && block[i] == 0;
        free(block);
    });
    ASSERT_TRUE(result.finished) << result.console;
    EXPECT_TRUE(zero_is_null);
    EXPECT_EQ(consumed, 0U);
    EXPECT_TRUE(sized_is_zeroed);
}

TEST(Heap, ThreadTrackingCountsOutstandingBlocks) {
    size_t balance = 0;
    size_t expected = 0;
    size_t untracked = 0;
    auto result = corvid::testing::run([&] {
        TarnThreadId self = tarn_thread_get_current_id();
        memmgr_heap_enable_thread_trace(self);
        void* a = malloc(10);
        void* b = malloc(100);
        void* c = malloc(1000);
        free(b);
        balance = memmgr_heap_get_thread_memory(self);
        expected =
            memmgr_heap_get_payload_size(a) + memmgr_heap_get_payload_size(c) + 2 * MEMMGR_HEAP_BLOCK_HEADER_SIZE;
        memmgr_heap_disable_thread_trace(self);
        untracked = memmgr_heap_get_thread_memory(self);
        free(a);
        free(c);
    });
    ASSERT_TRUE(result.finished) << result.console;
    EXPECT_EQ(expected, 24U + 1008U);
    EXPECT_EQ(balance, expected);
    EXPECT_EQ(untracked, SIZE_MAX);
}

TEST(Heap, FatalConditions) {
    struct Case {
        const char* name;
        std::function<void()> body;
        const char* message;
    };
    const Case cases[] = {
        {"zero size", [] { discarded = malloc(0); }, "malloc(0)"},
        {"larger than the heap", [] { discarded = malloc(kRegionBytes); }, "out of memory"},
        {"top bit set", [] { discarded = malloc((size_t)0x80000000U); }, "out of memory"},
        {"exhausted",
            [] {
                for(;;) discarded = malloc(100000);
            },
            "out of memory"},
        {"calloc product beyond 32 bits", [] { discarded = calloc(0x10000, 0x10001); }, "out of memory"},
        {"double free",
            [] {
                void* block = malloc(32);
                free(block);
                free(block);
            },
            "FreeRTOS Assert"},
        {"strdup of nothing", [] { discarded = strdup(no_text); }, "tarn_check failed"},
    };
    for(const Case& c : cases) {
        auto result = corvid::testing::run(c.body);
        EXPECT_FALSE(result.finished) << c.name;
        ASSERT_TRUE(result.crash.has_value()) << c.name << result.console;
        EXPECT_EQ(result.crash->message, c.message) << c.name;
        EXPECT_EQ(result.crash->origin, "Test") << c.name;
    }
}

TEST(Heap, AllocationInAnInterruptIsFatal) {
    constexpr unsigned kInterrupt = sim::kFirstDeviceException + 62; // USART2
    auto result = corvid::testing::run([] {
        {
            sim::HostAllocScope host;
            sim::irq_set_handler(kInterrupt, [] { discarded = malloc(8); });
            sim::irq_set_priority(kInterrupt, 10);
            sim::irq_enable(kInterrupt);
        }
        sim::irq_set_pending(kInterrupt);
        tarn_delay_tick(1);
    });
    expect_crash(result, "memmgt in ISR");
    EXPECT_EQ(result.crash->origin, "USART2");
}

TEST(Heap, MinimumEverFollowsTheLowestPoint) {
    size_t low = 0;
    size_t minimum = 0;
    size_t now = 0;
    auto result = corvid::testing::run([&] {
        void* big = malloc(500000);
        low = xPortGetFreeHeapSize();
        free(big);
        minimum = xPortGetMinimumEverFreeHeapSize();
        now = xPortGetFreeHeapSize();
    });
    ASSERT_TRUE(result.finished) << result.console;
    EXPECT_EQ(minimum, low);
    EXPECT_EQ(now, low + 500008);
}

} // namespace
