// The image's start-up as a user sees it on the console: banner, boot mode, the
// service launch, and the same bytes on every boot.
#include <corvid_applications.h>
#include <corvid_sim/device.h>
#include <tarn/corvid.h>
#include <tarn/tarn.h>
#include <tarn_hal/tarn_hal_version.h>
#include <version/version.h>

#include <gtest/gtest.h>
#include <tarn_test.h>

#include <cstring>
#include <string>

namespace {

std::string info_line(const std::string& tag, const std::string& message) {
    return "0 \x1b[0;32m[I][" + tag + "] \x1b[0m" + message + "\r\n";
}

std::string boot_console(corvid_sim::DeviceOptions options, uint64_t run_ms) {
    options.image = corvid_sim::run_image;
    corvid_sim::Device device(options);
    device.boot();
    device.run_until_ms(run_ms);
    EXPECT_FALSE(device.crash().has_value());
    EXPECT_FALSE(device.halted());
    return device.console();
}

TEST(Boot, BannerBootModeAndServices) {
    const Version* v = version_get();
    std::string expected = info_line("Corvid", std::string("\r\n\tFirmware version:\tunknown (RAM)") +
                                                   "\r\n\tBuild date:\t\t" + v->build_date + "\r\n\tGit Commit:\t\t" +
                                                   v->git_hash + " (0)" + "\r\n\tGit Branch:\t\t" + v->git_branch) +
                           info_line("Corvid", "Boot mode 0") +
                           info_line("SvcStartup", "Starting " + std::to_string(CORVID_SERVICES_COUNT) + " services");
    std::string console = boot_console({}, 1000);
    // The log is attached to the console just before the banner: it is the first output.
    EXPECT_EQ(console.substr(0, expected.size()), expected) << console;
    // The services run first (the "Init" thread has the lowest priority), so the line's
    // tick is whenever they first block.
    std::string complete = info_line("Corvid", "Startup complete").substr(1);
    EXPECT_NE(console.find(complete), std::string::npos) << console;
}

TEST(Boot, UpdateBootMode) {
    corvid_sim::DeviceOptions options;
    options.boot_mode = TarnHalNvmBootModeUpdate;
    std::string console = boot_console(options, 100);
    EXPECT_NE(console.find(info_line("Corvid", "Boot mode 1")), std::string::npos) << console;
}

TEST(Boot, BootRecordOfAnotherVersionIsReset) {
    corvid_sim::DeviceOptions options;
    options.image = corvid_sim::run_image;
    options.debug_flag = true;
    options.boot_mode = TarnHalNvmBootModeUpdate;
    corvid_sim::Device device(options);
    device.boot();
    auto& record = corvid_sim::board().nvm_bytes();
    record[4] = 2; // version 2 of the record: not ours
    device.run_until_ms(100);
    uint32_t words[6];
    std::memcpy(words, record.data(), sizeof(words));
    EXPECT_EQ(words[0], corvid_sim::kNvmMagic);
    EXPECT_EQ(words[1], corvid_sim::kNvmVersion);
    EXPECT_EQ(words[2], 0U); // flags cleared: no debug
    EXPECT_EQ(words[3], (uint32_t)TarnHalNvmBootModeNormal);
    EXPECT_FALSE(corvid_sim::board().debug_enabled());
    EXPECT_NE(device.console().find(info_line("Corvid", "Boot mode 0")), std::string::npos);
}

TEST(Boot, DebugFlagEnablesTheDebugPort) {
    corvid_sim::DeviceOptions options;
    options.image = corvid_sim::run_image;
    options.debug_flag = true;
    corvid_sim::Device device(options);
    device.boot();
    device.run_until_ms(100);
    EXPECT_TRUE(corvid_sim::board().debug_enabled());
}

TEST(Boot, SameBytesOnEveryBoot) {
    std::string first = boot_console({}, 3000);
    std::string second = boot_console({}, 3000);
    EXPECT_FALSE(first.empty());
    EXPECT_EQ(first, second);
}

TEST(Boot, VersionRecordOfThisBuild) {
    const Version* v = version_get();
    EXPECT_EQ(v->magic, 0xBE40);
    EXPECT_EQ(v->major, 1);
    EXPECT_EQ(v->minor, 1);
    EXPECT_STREQ(v->version, "unknown (RAM)");
    EXPECT_EQ(v->target, 20);
    EXPECT_FALSE(v->build_is_dirty);
    EXPECT_STREQ(v->firmware_origin, "Official");
    // YYYY-MM-DD
    ASSERT_EQ(std::string(v->build_date).size(), 10U) << v->build_date;
    EXPECT_EQ(v->build_date[4], '-');
    EXPECT_EQ(v->build_date[7], '-');
    EXPECT_STREQ(version_get_githash(nullptr), v->git_hash);
    EXPECT_STREQ(version_get_gitbranch(nullptr), v->git_branch);
    EXPECT_STREQ(version_get_builddate(nullptr), v->build_date);
    EXPECT_STREQ(version_get_version(nullptr), "unknown (RAM)");
    EXPECT_STREQ(version_get_gitbranchnum(nullptr), "0");
    EXPECT_EQ(version_get_target(nullptr), 20);
    EXPECT_FALSE(version_get_dirty_flag(nullptr));
    EXPECT_TRUE(tarn_hal_version_do_i_belong_here());
    EXPECT_EQ(tarn_hal_version_get_hw_target(), 20);
    EXPECT_EQ(tarn_hal_version_get_firmware_version(), v);
}

TEST(Boot, BannerOfOtherRecords) {
    Version dirty = *version_get();
    dirty.build_is_dirty = true;
    dirty.git_hash = "abc1234";
    dirty.git_branch = "feature";
    dirty.build_date = "2024-06-01";
    dirty.version = "1.2.3";
    auto result = corvid::testing::run([&dirty] {
        corvid_print_version("Radio", &dirty);
        corvid_print_version("Bootloader", nullptr);
    });
    ASSERT_TRUE(result.finished) << result.console;
    EXPECT_NE(result.console.find("[I][Corvid] \x1b[0m\r\n\tRadio version:\t1.2.3\r\n\tBuild date:\t\t2024-06-01"
                                  "\r\n\tGit Commit:\t\tabc1234 (0) (dirty)\r\n\tGit Branch:\t\tfeature\r\n"),
        std::string::npos)
        << result.console;
    EXPECT_NE(result.console.find("[I][Corvid] \x1b[0mNo build info for Bootloader\r\n"), std::string::npos)
        << result.console;
}

TEST(Boot, CoreStartAfterTheSchedulerIsFatal) {
    // Starting the scheduler twice: the second tarn_run is refused, like any core
    // start-up call once the scheduler runs.
    auto result = corvid::testing::run([] { tarn_run(); });
    ASSERT_TRUE(result.crash.has_value());
    EXPECT_EQ(result.crash->message, "tarn_check failed");
}

} // namespace
