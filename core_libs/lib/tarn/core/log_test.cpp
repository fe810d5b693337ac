// The log (line format, levels, handlers, raw output) and the crash report, as
// they reach the console of the simulated device.
#include <tarn/tarn.h>

#include <gtest/gtest.h>
#include <tarn_test.h>

#include <string>
#include <vector>

namespace {

constexpr unsigned kNamedInterrupt = sim::kFirstDeviceException + 126; // USART6
constexpr unsigned kUnnamedInterrupt = sim::kFirstDeviceException + 200;

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

struct Capture {
    std::string text;
    int calls = 0;
};

void capture_handler(const uint8_t* data, size_t size, void* context) {
    Capture* capture = static_cast<Capture*>(context);
    sim::HostAllocScope host;
    capture->text.append(reinterpret_cast<const char*>(data), size);
    capture->calls++;
}

TEST(Log, LineFormat) {
    auto result = corvid::testing::run([] {
        tarn_delay_tick(12);
        TARN_LOG_E("Tag", "error %d", 1);
        TARN_LOG_W("Tag", "warn");
        TARN_LOG_I("Tag", "info %s", "text");
        TARN_LOG_D("Tag", "debug is below Info");
    });
    ASSERT_TRUE(result.finished) << result.console;
    std::string tick = std::to_string(result.end_ms);
    EXPECT_TRUE(contains(result.console, tick + " \x1b[0;31m[E][Tag] \x1b[0merror 1\r\n")) << result.console;
    EXPECT_TRUE(contains(result.console, tick + " \x1b[0;33m[W][Tag] \x1b[0mwarn\r\n"));
    EXPECT_TRUE(contains(result.console, tick + " \x1b[0;32m[I][Tag] \x1b[0minfo text\r\n"));
    EXPECT_FALSE(contains(result.console, "debug is below Info"));
}

TEST(Log, LevelsFilterLines) {
    struct Case {
        TarnLogLevel level;
        std::vector<const char*> shown;
        std::vector<const char*> hidden;
    };
    const Case cases[] = {
        {TarnLogLevelNone, {}, {"error", "info", "trace"}},
        {TarnLogLevelDefault, {"error", "info"}, {"debug"}},
        {TarnLogLevelTrace, {"error", "debug", "[T][Tag] \x1b[0mtrace"}, {}},
        {TarnLogLevelWarn, {"error"}, {"info"}},
    };
    for(const Case& c : cases) {
        TarnLogLevel stored = TarnLogLevelDefault;
        auto result = corvid::testing::run([&] {
            tarn_log_set_level(c.level);
            stored = tarn_log_get_level();
            TARN_LOG_E("Tag", "error");
            TARN_LOG_I("Tag", "info");
            TARN_LOG_D("Tag", "debug");
            TARN_LOG_T("Tag", "trace");
        });
        ASSERT_TRUE(result.finished);
        EXPECT_EQ(stored, c.level == TarnLogLevelDefault ? TarnLogLevelInfo : c.level);
        for(const char* text : c.shown) EXPECT_TRUE(contains(result.console, text)) << c.level << text;
        for(const char* text : c.hidden) EXPECT_FALSE(contains(result.console, text)) << c.level << text;
    }
}

TEST(Log, LevelAboveTraceIsFatal) {
    auto result = corvid::testing::run([] { tarn_log_set_level((TarnLogLevel)7); });
    ASSERT_TRUE(result.crash.has_value());
    EXPECT_EQ(result.crash->message, "tarn_check failed");
}

TEST(Log, DebugFlagOfTheBootRecordSelectsDebug) {
    corvid::testing::Options options;
    options.debug_log = true;
    auto result = corvid::testing::run([] { TARN_LOG_D("Tag", "visible"); }, options);
    EXPECT_TRUE(contains(result.console, "[D][Tag] \x1b[0mvisible\r\n")) << result.console;
}

TEST(Log, HandlersAreKeptOnceAndRemovedTogether) {
    Capture capture;
    bool first_add = false;
    bool second_add = false;
    bool removed = false;
    bool removed_again = false;
    Capture after;
    auto result = corvid::testing::run([&] {
        TarnLogHandler handler = {capture_handler, &capture};
        first_add = tarn_log_add_handler(handler);
        second_add = tarn_log_add_handler(handler);
        tarn_log_puts("x");
        removed = tarn_log_remove_handler(handler);
        removed_again = tarn_log_remove_handler(handler);
        tarn_log_puts("y");
        after.calls = capture.calls;
    });
    ASSERT_TRUE(result.finished);
    EXPECT_TRUE(first_add);
    EXPECT_FALSE(second_add);
    EXPECT_EQ(after.calls, 1);
    EXPECT_EQ(capture.text, "x");
    EXPECT_TRUE(removed);
    EXPECT_FALSE(removed_again);
}

TEST(Log, NewestHandlerRunsFirst) {
    Capture order;
    auto result = corvid::testing::run([&] {
        static Capture* shared = nullptr;
        shared = &order;
        tarn_log_add_handler(
            {[](const uint8_t*, size_t, void*) { capture_handler((const uint8_t*)"A", 1, shared); }, nullptr});
        tarn_log_add_handler(
            {[](const uint8_t*, size_t, void*) { capture_handler((const uint8_t*)"B", 1, shared); }, nullptr});
        tarn_log_puts("!");
    });
    ASSERT_TRUE(result.finished);
    EXPECT_EQ(order.text, "BA");
}

TEST(Log, RawNumbers) {
    auto result = corvid::testing::run([] {
        tarn_log_puts("<");
        tarn_log_putu32(0);
        tarn_log_puts(" ");
        tarn_log_putu32(4294967295U);
        tarn_log_puts(" ");
        tarn_log_puthex32(0);
        tarn_log_puts(" ");
        tarn_log_puthex32(0xDEADBEEF);
        tarn_log_puts(" ");
        tarn_log_puthex32(0x10);
        tarn_log_puts(">");
    });
    EXPECT_TRUE(contains(result.console, "<0 4294967295 0 deadbeef 10>")) << result.console;
}

/* ---------- the crash report ---------- */

std::string report_tail() {
    return "\r\n\n"
           "No additional crash handler defined.\r\n"
           "\r\nSystem halted. Connect debugger for more info\r\n"
           "\x1b[0m\r\n";
}

TEST(CrashReport, ThreadContextReportLayout) {
    auto result = corvid::testing::run([] { tarn_check(1 + 1 == 3); });
    ASSERT_TRUE(result.crash.has_value());
    EXPECT_EQ(result.crash->message, "tarn_check failed");
    EXPECT_EQ(result.crash->origin, "Test");
    const std::string& console = result.console;
    size_t start = console.find("\r\n\x1b[0;31m[CRASH][Test] tarn_check failed");
    ASSERT_NE(start, std::string::npos) << console;
    std::string report = console.substr(start);
    std::string registers;
    for(int i = 0; i < 12; i++) registers += "\r\n\tr" + std::to_string(i) + " : 0";
    registers += "\r\n\tlr : 0";
    EXPECT_TRUE(contains(report, registers));
    EXPECT_TRUE(contains(report, "\r\n\tstack watermark: "));
    EXPECT_TRUE(contains(report, "\r\n\t     heap total: 2129384\r\n\t      heap free: "));
    EXPECT_TRUE(contains(report, "\r\n\t heap watermark: "));
    EXPECT_EQ(report.substr(report.size() - report_tail().size()), report_tail());
}

TEST(CrashReport, Messages) {
    struct Case {
        std::function<void()> body;
        const char* message;
    };
    const Case cases[] = {
        {[] { tarn_assert(false); }, "tarn_assert failed"},
        {[] { tarn_crash(nullptr); }, "Fatal Error"},
        {[] { tarn_crash("Custom text"); }, "Custom text"},
        {[] { abort(); }, "AbortHandler"},
        {[] { tarn_mutex_alloc((TarnMutexType)5); }, "Fatal Error"},
    };
    for(const Case& c : cases) {
        auto result = corvid::testing::run(c.body);
        ASSERT_TRUE(result.crash.has_value()) << c.message;
        EXPECT_EQ(result.crash->message, c.message);
        EXPECT_TRUE(contains(result.console, std::string("[CRASH][Test] ") + c.message + "\r\n\tr0 : "))
            << result.console;
    }
}

TEST(CrashReport, FromAnInterrupt) {
    struct Case {
        unsigned exception;
        const char* origin_text;
        const char* origin;
    };
    const Case cases[] = {
        {kNamedInterrupt, "[CRASH][ISR USART6] tarn_check failed", "USART6"},
        {kUnnamedInterrupt, "[CRASH][ISR 216] tarn_check failed", "ISR"},
    };
    for(const Case& c : cases) {
        auto result = corvid::testing::run([&] {
            {
                sim::HostAllocScope host;
                sim::irq_set_handler(c.exception, [] { tarn_check(false); });
                sim::irq_set_priority(c.exception, 10);
                sim::irq_enable(c.exception);
            }
            sim::irq_set_pending(c.exception);
            tarn_delay_tick(1);
        });
        ASSERT_TRUE(result.crash.has_value()) << c.origin;
        EXPECT_EQ(result.crash->origin, c.origin);
        EXPECT_TRUE(contains(result.console, c.origin_text)) << result.console;
        // No task's stack is involved.
        EXPECT_FALSE(contains(result.console, "stack watermark")) << c.origin;
    }
}

TEST(CrashReport, BeforeTheSchedulerTheOriginIsMain) {
    auto result = corvid::testing::run_as_main([] {
        tarn_init();
        TarnLogHandler handler = {[](const uint8_t* data, size_t size, void*) {
                                      corvid_sim::board().serial_transmit(TarnHalSerialIdUsart6, data, size);
                                  },
            nullptr};
        tarn_log_add_handler(handler);
        tarn_crash("early");
    });
    ASSERT_TRUE(result.crash.has_value());
    EXPECT_EQ(result.crash->origin, "main");
    EXPECT_TRUE(contains(result.console, "[CRASH][main] early")) << result.console;
}

TEST(CrashReport, TarnInitAfterTheSchedulerStartedIsFatal) {
    auto result = corvid::testing::run([] { tarn_init(); });
    ASSERT_TRUE(result.crash.has_value());
    EXPECT_EQ(result.crash->message, "tarn_check failed");
}

TEST(CrashReport, CrashInsideALogLineIsSilent) {
    auto result = corvid::testing::run([] {
        // The handler runs while the log's mutex is held for the line.
        tarn_log_add_handler({[](const uint8_t*, size_t, void*) { tarn_check(false); }, nullptr});
        TARN_LOG_I("Tag", "never completes");
    });
    ASSERT_TRUE(result.crash.has_value());
    EXPECT_EQ(result.crash->message, "tarn_check failed");
    EXPECT_FALSE(contains(result.console, "[CRASH]")) << result.console;
}

} // namespace
