// Records on a booted simulated system: opening before creation from other
// threads, holders, destruction and misuse.
#include <tarn/tarn.h>

#include <gtest/gtest.h>
#include <tarn_test.h>

#include <string>
#include <vector>

namespace {

struct Opener {
    const char* name;
    void* got;
    uint32_t returned_at;
};

int32_t open_and_close(void* context) {
    Opener* opener = static_cast<Opener*>(context);
    opener->got = tarn_record_open(opener->name);
    opener->returned_at = tarn_get_tick();
    tarn_record_close(opener->name);
    return 0;
}

TEST(Record, OpenBeforeCreationWaitsForIt) {
    int service = 0;
    Opener openers[2] = {{"svc", nullptr, 0}, {"svc", nullptr, 0}};
    uint32_t created_at = 0;
    bool existed_early = true;
    bool destroyed = false;
    void* reopened = nullptr;
    auto result = corvid::testing::run([&] {
        // Two higher-priority threads open the record before anyone created it.
        TarnThread* threads[2];
        for(int i = 0; i < 2; i++) {
            threads[i] = tarn_thread_alloc_ex("Opener", 2048, open_and_close, &openers[i]);
            tarn_thread_set_priority(threads[i], TarnThreadPriorityHigh);
            tarn_thread_start(threads[i]);
        }
        existed_early = tarn_record_exists("svc");
        tarn_delay_tick(5);
        created_at = tarn_get_tick();
        tarn_record_create("svc", &service);
        for(TarnThread* thread : threads) {
            tarn_thread_join(thread);
            tarn_thread_free(thread);
        }
        // Later opens return at once; both early holders have closed.
        reopened = tarn_record_open("svc");
        tarn_record_close("svc");
        destroyed = tarn_record_destroy("svc");
    });
    ASSERT_TRUE(result.finished) << result.console;
    EXPECT_FALSE(existed_early);
    for(const Opener& opener : openers) {
        EXPECT_EQ(opener.got, &service);
        EXPECT_EQ(opener.returned_at, created_at);
    }
    EXPECT_EQ(reopened, &service);
    EXPECT_TRUE(destroyed);
}

TEST(Record, DestroyOnlyWhenNobodyHoldsIt) {
    bool while_held = true;
    bool released = false;
    bool exists_after = true;
    int first = 0;
    int second = 0;
    void* recreated = nullptr;
    auto result = corvid::testing::run([&] {
        // Names are compared by content, not by pointer.
        static const char name_a[] = "power";
        static const char name_b[] = "power";
        tarn_record_create(name_a, &first);
        tarn_record_open(name_b);
        while_held = tarn_record_destroy(name_a);
        tarn_record_close(name_a);
        released = tarn_record_destroy(name_b);
        exists_after = tarn_record_exists("power");
        // A destroyed name can be created again.
        tarn_record_create("power", &second);
        recreated = tarn_record_open("power");
        tarn_record_close("power");
    });
    ASSERT_TRUE(result.finished) << result.console;
    EXPECT_FALSE(while_held);
    EXPECT_TRUE(released);
    EXPECT_FALSE(exists_after);
    EXPECT_EQ(recreated, &second);
}

int32_t open_only(void* context) {
    tarn_record_open(static_cast<const char*>(context));
    return 0;
}

TEST(Record, MisuseIsFatal) {
    static int handle = 0;
    const std::vector<std::pair<const char*, std::function<void()>>> cases = {
        {"create twice (the first time after an early open)",
            [] {
                TarnThread* opener = tarn_thread_alloc_ex("Opener", 2048, open_only, (void*)"gui");
                tarn_thread_set_priority(opener, TarnThreadPriorityHigh);
                tarn_thread_start(opener);
                tarn_record_create("gui", &handle);
                tarn_thread_join(opener);
                tarn_record_create("gui", &handle);
            }},
        {"close a name never opened", [] { tarn_record_close("storage"); }},
        {"close more often than opened",
            [] {
                tarn_record_create("storage", &handle);
                tarn_record_open("storage");
                tarn_record_close("storage");
                tarn_record_close("storage");
            }},
        {"destroy a name never created", [] { tarn_record_destroy("storage"); }},
        {"null name", [] { tarn_record_open(nullptr); }},
        {"null handle", [] { tarn_record_create("storage", nullptr); }},
    };
    for(const auto& [name, body] : cases) {
        auto result = corvid::testing::run(body);
        EXPECT_FALSE(result.finished) << name;
        ASSERT_TRUE(result.crash.has_value()) << name << result.console;
        EXPECT_EQ(result.crash->message, "tarn_check failed") << name;
    }
}

} // namespace
