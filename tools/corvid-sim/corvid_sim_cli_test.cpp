// corvid-sim as a user runs it: every option explained; packages made by corvid-pack
// installed end to end (flash, card, co-processor and screens checked); a table of
// broken packages each ending on its error screen with exit status 2; a package made by
// other tools on a card made by other tools; a card made by
// the tool itself when absent; the time limit; and two runs of one package giving the
// same console and the same screens, byte for byte.
#include "corvid_sim_cli.h"

#include <card_image.h>
#include <cli_run.h>
#include <corvid_pack_cli.h>
#include <gtest/gtest.h>
#include <heatshrink_stream_header.h>
#include <sim_screens.h>

#include <fonts/lv_fonts.h>
#include <lvgl.h>
#include <png.h>
#include <zlib.h>

#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

using CliRun = corvid::testing::CliRun;

CliRun run_cli(std::vector<std::string> arguments) {
    return corvid::testing::run_cli_entry("corvid-sim", std::move(arguments),
        [](const std::vector<std::string>& a, std::ostream& out, std::ostream& err) {
            return corvid_sim_cli::run(a, out, err);
        });
}

CliRun run_pack(std::vector<std::string> arguments) {
    return corvid::testing::run_cli_entry("corvid-pack", std::move(arguments), corvid_pack::run);
}

bool mentions(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

Bytes pattern(size_t size, unsigned seed) {
    Bytes bytes(size);
    uint32_t x = seed * 2654435761u + 7;
    for(auto& b : bytes) {
        x = x * 1103515245u + 12345u;
        b = static_cast<uint8_t>(x >> 16);
    }
    return bytes;
}

// A PNG file read back as grey levels (the back display's picture).
struct Grey {
    unsigned width = 0;
    unsigned height = 0;
    std::vector<uint8_t> pixels;
    uint8_t at(unsigned x, unsigned y) const { return pixels[(size_t)y * width + x]; }
};

Grey read_png_grey(const fs::path& file) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    Grey grey;
    if(!png_image_begin_read_from_file(&image, file.c_str())) return grey;
    image.format = PNG_FORMAT_GRAY;
    grey.width = image.width;
    grey.height = image.height;
    grey.pixels.resize(PNG_IMAGE_SIZE(image));
    if(!png_image_finish_read(&image, nullptr, grey.pixels.data(), 0, nullptr)) grey = Grey{};
    return grey;
}

// What the back display shows for these lines of the label font: white text on black,
// drawn from the font's own glyph bitmaps.
Grey back_text(const std::vector<std::string>& lines) {
    Grey grey{160, 80, std::vector<uint8_t>(160 * 80, 0)};
    const lv_font_t* font = &lv_font_ark_regular_10;
    const auto* fdsc = static_cast<const lv_font_fmt_txt_dsc_t*>(font->dsc);
    int top = 0;
    for(const std::string& line : lines) {
        int pen = 0;
        for(char c : line) {
            lv_font_glyph_dsc_t g{};
            if(!lv_font_get_glyph_dsc(font, &g, static_cast<uint8_t>(c), 0)) continue;
            const lv_font_fmt_txt_glyph_dsc_t& glyph = fdsc->glyph_dsc[g.gid.index];
            const uint8_t* bits = &fdsc->glyph_bitmap[glyph.bitmap_index];
            const int x0 = pen + glyph.ofs_x;
            const int y0 = top + (font->line_height - font->base_line) - glyph.box_h - glyph.ofs_y;
            for(int y = 0; y < glyph.box_h; y++) {
                for(int x = 0; x < glyph.box_w; x++) {
                    const int bit = y * glyph.box_w + x;
                    const int px = x0 + x, py = y0 + y;
                    if((bits[bit / 8] & (0x80 >> (bit % 8))) && px >= 0 && px < 160 && py >= 0 && py < 80) {
                        grey.pixels[(size_t)py * 160 + px] = 255;
                    }
                }
            }
            pen += g.adv_w;
        }
        top += font->line_height;
    }
    return grey;
}

// The picture at scale 1 (corvid-sim writes at --scale).
bool same_picture(const Grey& scaled, const Grey& expected, unsigned scale, std::string& why) {
    if(scaled.width != expected.width * scale || scaled.height != expected.height * scale) {
        why = "size " + std::to_string(scaled.width) + "x" + std::to_string(scaled.height);
        return false;
    }
    for(unsigned y = 0; y < expected.height; y++) {
        for(unsigned x = 0; x < expected.width; x++) {
            if(scaled.at(x * scale, y * scale) != expected.at(x, y)) {
                why = "pixel (" + std::to_string(x) + ", " + std::to_string(y) + ") is " +
                      std::to_string(scaled.at(x * scale, y * scale));
                return false;
            }
        }
    }
    return true;
}

class SimTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("corvid_sim_test_" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        write("parts/stage.bin", pattern(4000, 1));
        write("parts/firmware.bin", pattern(40000, 2));
        write("parts/network.rps", pattern(30000, 3));
        write("parts/application.rps", pattern(20000, 4));
        write("parts/resources/fonts/body.fnt", pattern(2000, 5));
        write("parts/resources/images/splash.bin", Bytes(20000, 0x33));
        write("parts/resources/apps/hello/app.txt", Bytes{'h', 'e', 'l', 'l', 'o'});
    }
    // A failed test leaves its files (screens, cards) for a look.
    void TearDown() override {
        if(HasFailure()) {
            std::cerr << "files of the failed test: " << dir_ << "\n";
        } else {
            fs::remove_all(dir_);
        }
    }

public:
    fs::path path(const std::string& name) const { return dir_ / name; }
    std::string p(const std::string& name) const { return path(name).string(); }
    void write(const std::string& name, const Bytes& bytes) const {
        fs::create_directories(path(name).parent_path());
        std::ofstream(path(name), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    Bytes read(const std::string& name) const {
        std::ifstream in(path(name), std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), {});
    }

    // A package from the parts, with extra build options.
    void build(const std::string& folder, std::vector<std::string> extra = {}) const {
        std::vector<std::string> args = {"build", p(folder), "--stage", p("parts/stage.bin"), "--firmware",
            p("parts/firmware.bin"), "--load-address", "0x08020000", "--radio-image", p("parts/network.rps"),
            "--application-image", p("parts/application.rps"), "--resources", p("parts/resources"), "--compress"};
        args.insert(args.end(), extra.begin(), extra.end());
        CliRun built = run_pack(args);
        ASSERT_EQ(built.status, 0) << built.err;
    }
    // A fresh card of the smallest size with the package and its pointer file.
    void card_with(const std::string& card, const std::string& folder) const {
        CliRun made = run_pack({"card", "new", p(card), "--size", "300", "--force"});
        ASSERT_EQ(made.status, 0) << made.err;
        CliRun put = run_pack({"card", "put-package", p(card), p(folder)});
        ASSERT_EQ(put.status, 0) << put.err;
    }
    CliRun simulate(const std::string& card, const std::string& run_name, std::vector<std::string> extra = {}) const {
        std::vector<std::string> args = {"--card", p(card), "--flash", p(run_name + "/flash.bin"), "--screens",
            p(run_name + "/screens"), "--coproc-dir", p(run_name + "/coproc"), "--scale", "2", "--view", "off"};
        args.insert(args.end(), extra.begin(), extra.end());
        fs::create_directories(path(run_name));
        return run_cli(args);
    }

    fs::path dir_;
};

TEST_F(SimTest, HelpExplainsEveryOption) {
    CliRun run = run_cli({"--help"});
    EXPECT_EQ(run.status, corvid_sim_cli::ExitOk);
    for(const char* option : {"--card", "--card-size", "--no-card", "--flash", "--coproc-dir", "--screens", "--scale",
            "--view", "--time-limit", "--realtime", "--boot-mode", "--debug", "--chip-drivers",
            "--chip-display-drivers", "--coproc-silent", "--coproc-garbled", "--coproc-install-fails",
            "--coproc-fail-attempts", "--coproc-install-ms", "--coproc-ignore-baud", "--coproc-max-clean-baud",
            "--coproc-nak-packet", "--coproc-reply-delay", "--usb", "--pd-pdos", "--battery-mv", "--no-battery",
            "--charger-absent", "--sd-fail-block", "--sd-die-after", "Exit status"}) {
        EXPECT_TRUE(mentions(run.out, option)) << option;
    }
}

TEST_F(SimTest, BadOptionsAreUsageErrors) {
    for(const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
            {"--no-such-option"},
            {"--time-limit", "-1"},
            {"--time-limit", "soon"},
            {"--view", "sideways"},
            {"--usb", "pd", "--pd-pdos", "lots"},
            {"--boot-mode", "recovery"},
        }) {
        CliRun run = run_cli(args);
        EXPECT_EQ(run.status, corvid_sim_cli::ExitUsage) << ::testing::PrintToString(args);
        EXPECT_TRUE(mentions(run.err, "--help"));
    }
}

// Values a user may well type, each refused before the run with the reason.
TEST_F(SimTest, ImpossibleValuesAreRefusedWithTheReason) {
    const std::vector<std::pair<std::vector<std::string>, const char*>> cases = {
        {{"--time-limit", "0"}, "above 0"},
        {{"--usb", "pd", "--pd-pdos", "60000:3000"}, "at most 51150 mV"},
        {{"--usb", "pd", "--pd-pdos", "5000:20000"}, "at most 10230 mA"},
        {{"--usb", "pd", "--pd-pdos", "pps:11000-3300:3000"}, "minimum voltage is above the maximum"},
        {{"--usb", "pd", "--pd-pdos", "pps:3300-30000:3000"}, "at most 25500 mV"},
        {{"--usb", "pd", "--pd-pdos", "pps:3300-11000:7000"}, "at most 6350 mA"},
        {{"--pd-pdos", "9000:3000"}, "--usb pd"},
        {{"--usb", "5v", "--pd-pdos", "9000:3000"}, "--usb pd"},
    };
    for(const auto& [args, says] : cases) {
        CliRun run = run_cli(args);
        EXPECT_EQ(run.status, corvid_sim_cli::ExitUsage) << ::testing::PrintToString(args);
        EXPECT_TRUE(mentions(run.err, says)) << ::testing::PrintToString(args) << "\n" << run.err;
        EXPECT_LT(run.err.size(), 300u) << run.err;
    }
}

TEST_F(SimTest, UnusableFilesAreReported) {
    write("odd.img", Bytes(1000, 0));
    write("huge-flash.bin", Bytes(5 << 20, 0xFF));
    write("a-file", Bytes{'x'});
    run_pack({"card", "new", p("good.img"), "--size", "300"});
    const std::vector<std::pair<std::vector<std::string>, const char*>> cases = {
        {{"--card", p("odd.img")}, "odd.img"},
        {{"--card", p("good.img"), "--flash", p("huge-flash.bin")}, "huge-flash.bin"},
        {{"--card", p("good.img"), "--screens", p("a-file"), "--flash", p("f.bin")}, "screens"},
        {{"--card", p("good.img"), "--flash", dir_.string()}, "is a folder"},
    };
    for(const auto& [args, says] : cases) {
        std::vector<std::string> with_view = args;
        with_view.insert(with_view.end(), {"--view", "off"});
        CliRun run = run_cli(with_view);
        EXPECT_EQ(run.status, corvid_sim_cli::ExitUsage) << ::testing::PrintToString(args) << run.err;
        EXPECT_TRUE(mentions(run.err, says)) << run.err;
    }
}

// The sample update at both depths: the simulator's own drivers, and the chip's
// drivers over the register models (--chip-drivers). Same checks either way.
class SampleUpdateTest : public SimTest, public ::testing::WithParamInterface<bool> {};

INSTANTIATE_TEST_SUITE_P(Depths, SampleUpdateTest, ::testing::Values(false, true),
    [](const auto& info) { return std::string(info.param ? "ChipDrivers" : "SimDrivers"); });

TEST_P(SampleUpdateTest, APackageFromCorvidPackInstalls) {
    build("pkg");
    ASSERT_EQ(run_pack({"check", p("pkg/update.json")}).status, 0);
    card_with("card.img", "pkg");
    // The previous resources, listed by the old resource manifest, go first.
    Bytes old_manifest;
    {
        const std::string text = "V:0\nT:0\nD:legacy\nF:00000000000000000000000000000000:3:legacy/old.txt\n";
        old_manifest.assign(text.begin(), text.end());
    }
    write("old/Manifest", old_manifest);
    write("old/legacy/old.txt", Bytes{'o', 'l', 'd'});
    ASSERT_EQ(run_pack({"card", "put", p("card.img"), p("old/Manifest"), "/ext/Manifest"}).status, 0);
    ASSERT_EQ(run_pack({"card", "put", p("card.img"), p("old/legacy"), "/ext/legacy"}).status, 0);

    std::vector<std::string> options = {"--usb", "pd"};
    if(GetParam()) options.push_back("--chip-drivers");
    CliRun run = simulate("card.img", "run", options);
    EXPECT_EQ(run.status, corvid_sim_cli::ExitOk) << run.err;
    EXPECT_TRUE(mentions(run.err, "the update completed")) << run.err;
    EXPECT_TRUE(mentions(run.out, "Startup complete"));

    // The flash holds the firmware at its address; the rest is erased.
    const Bytes flash = read("run/flash.bin");
    const Bytes firmware = read("parts/firmware.bin");
    ASSERT_GE(flash.size(), 0x20000u + firmware.size());
    EXPECT_TRUE(Bytes(flash.begin() + 0x20000, flash.begin() + 0x20000 + (long)firmware.size()) == firmware);
    EXPECT_EQ(flash[0], 0xFF);
    // The co-processor received and installed both images.
    EXPECT_EQ(read("run/coproc/network.rps"), read("parts/network.rps"));
    EXPECT_EQ(read("run/coproc/application.rps"), read("parts/application.rps"));
    // The card: the new resources and manifest; the old ones gone.
    auto files = corvid::testing::card_list(path("card.img"), 2);
    EXPECT_TRUE(files.count("apps/hello/app.txt"));
    EXPECT_EQ(corvid::testing::card_read_file(path("card.img"), 2, "images/splash.bin"), std::string(20000, '\x33'));
    EXPECT_TRUE(mentions(corvid::testing::card_read_file(path("card.img"), 2, "Manifest"), "F:"));
    EXPECT_FALSE(files.count("legacy/old.txt"));
    EXPECT_FALSE(files.count("legacy/"));
    EXPECT_EQ(corvid::testing::fsck_card_partition(path("card.img"), 2).exit_code, 0);
    // The screens: every change numbered, and the last ones.
    EXPECT_TRUE(fs::exists(path("run/screens/0001-front.png")));
    EXPECT_TRUE(fs::exists(path("run/screens/0001-back.png")));
    std::string why;
    EXPECT_TRUE(same_picture(
        read_png_grey(path("run/screens/back.png")), back_text({"Restarting...", "Update progress: 99%"}), 2, why))
        << why;
}

// Every picture both displays showed during the sample update, in order, decoded to
// pixels: the chip's display drivers over the register models (--chip-display-drivers)
// must show what the simulator's own drivers show.
std::map<std::string, std::vector<uint8_t>> screen_pixels(const fs::path& folder) {
    std::map<std::string, std::vector<uint8_t>> pictures;
    for(const auto& entry : fs::directory_iterator(folder)) {
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        std::vector<uint8_t> pixels;
        if(png_image_begin_read_from_file(&image, entry.path().c_str())) {
            image.format = PNG_FORMAT_RGB;
            pixels.resize(PNG_IMAGE_SIZE(image));
            if(!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) pixels.clear();
        }
        pictures[entry.path().filename().string()] = pixels;
    }
    return pictures;
}

TEST_F(SimTest, ChipDisplayDriversShowTheSamePicturesAsTheSimulatorsOwn) {
    build("pkg");
    card_with("sim.img", "pkg");
    card_with("chip.img", "pkg");
    CliRun sim = simulate("sim.img", "sim", {"--usb", "pd"});
    CliRun chip = simulate("chip.img", "chip", {"--usb", "pd", "--chip-display-drivers"});
    ASSERT_EQ(sim.status, corvid_sim_cli::ExitOk) << sim.err;
    ASSERT_EQ(chip.status, corvid_sim_cli::ExitOk) << chip.err;
    const auto expected = screen_pixels(path("sim/screens"));
    const auto shown = screen_pixels(path("chip/screens"));
    ASSERT_TRUE(expected.count("front.png") && expected.count("back.png"));
    // The matrix lit up at some point: a dark run on both would prove nothing.
    bool front_lit = false;
    for(const auto& [name, pixels] : expected) {
        if(name.find("front") == std::string::npos) continue;
        for(uint8_t v : pixels) front_lit = front_lit || v != 0;
    }
    EXPECT_TRUE(front_lit);
    // The recorder saves both displays whenever either changes, so how pictures pair
    // up depends on timing; each display's own sequence of distinct pictures does not.
    // The back display shows every picture the default run shows; the matrix may miss
    // a picture held for less than one scan of its rows, but shows nothing else.
    auto distinct = [](const std::map<std::string, std::vector<uint8_t>>& pictures, const std::string& suffix) {
        std::vector<std::vector<uint8_t>> sequence;
        for(const auto& [name, pixels] : pictures) {
            if(name.size() <= suffix.size() || !std::isdigit(static_cast<unsigned char>(name[0])) ||
                name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
                continue;
            }
            EXPECT_FALSE(pixels.empty()) << name;
            if(sequence.empty() || sequence.back() != pixels) sequence.push_back(pixels);
        }
        return sequence;
    };
    const auto expected_back = distinct(expected, "-back.png");
    const auto shown_back = distinct(shown, "-back.png");
    EXPECT_GT(expected_back.size(), 5u);
    EXPECT_TRUE(shown_back == expected_back)
        << shown_back.size() << " back pictures, expected " << expected_back.size();
    const auto expected_front = distinct(expected, "-front.png");
    const auto shown_front = distinct(shown, "-front.png");
    size_t matched = 0;
    for(const auto& pixels : expected_front) {
        if(matched < shown_front.size() && shown_front[matched] == pixels) ++matched;
    }
    EXPECT_EQ(matched, shown_front.size()) << "a matrix picture the default run never showed, or out of order";
    EXPECT_GE(shown_front.size() + 2, expected_front.size());
    EXPECT_TRUE(shown.at("front.png") == expected.at("front.png"));
    EXPECT_TRUE(shown.at("back.png") == expected.at("back.png"));
}

// One way to break a package, and the error screen the device must end on.
struct Breakage {
    const char* name;
    std::vector<std::string> build_options;
    std::function<void(const SimTest&, const std::string& folder)> damage;
    std::vector<std::string> screen; // the back display's lines
};

std::vector<Breakage> breakages() {
    auto flip = [](const SimTest& t, const std::string& file, size_t from_end) {
        Bytes bytes = t.read(file);
        bytes[bytes.size() - from_end] ^= 0x5A;
        t.write(file, bytes);
    };
    return {
        {"wrong target", {"--target", "21"}, nullptr, {"Error: HW Target ", "mismatch", "#[1-50]", "Failed at 1%"}},
        {"wrong version", {"--package-version", "2"}, nullptr,
            {"Error: Wrong package ", "version", "#[1-40]", "Failed at 1%"}},
        {"bad stage CRC", {}, [=](const SimTest& t, const std::string& f) { flip(t, f + "/updater.bin", 10); },
            {"Error: Manifest load ", "error", "#[1-30]", "Failed at 1%"}},
        {"missing pointer file", {}, [](const SimTest&, const std::string&) {},
            {"Error: Manifest pointer ", "error", "#[1-20]", "Failed at 1%"}},
        {"missing DFU", {}, [](const SimTest& t, const std::string& f) { fs::remove(t.path(f + "/firmware.dfu")); },
            {"Error: No DFU file", "#[1-60]", "Failed at 0%"}},
        {"bad DFU CRC", {}, [=](const SimTest& t, const std::string& f) { flip(t, f + "/firmware.dfu", 3000); },
            {"Error: DFU file CRC ", "mismatch", "#[2-100]", "Failed at 3%"}},
        {"corrupt archive", {},
            [](const SimTest& t, const std::string& f) {
                Bytes hs = t.read(f + "/resources.tar.hs");
                hs.resize(hs.size() / 2);
                t.write(f + "/resources.tar.hs", hs);
            },
            {"Error: SD I/O error", "#[11-99]", "Failed at 99%"}},
    };
}

TEST_F(SimTest, BrokenPackagesEndOnTheirErrorScreen) {
    const std::vector<Breakage> table = breakages();
    for(size_t i = 0; i < table.size(); i++) {
        const Breakage& breakage = table[i];
        SCOPED_TRACE(breakage.name);
        const std::string folder = "broken" + std::to_string(i);
        build(folder, breakage.build_options);
        if(breakage.damage) breakage.damage(*this, folder);
        const std::string card = folder + ".img";
        card_with(card, folder);
        if(std::string(breakage.name) == "missing pointer file") {
            ASSERT_EQ(run_pack({"card", "pointer", p(card), "--clear"}).status, 0);
        }
        CliRun checked = run_pack({"check", "--card", p(card)});
        EXPECT_EQ(checked.status, 1) << checked.out;

        CliRun run = simulate(card, folder + "-run");
        EXPECT_EQ(run.status, corvid_sim_cli::ExitErrorScreen) << run.err;
        EXPECT_TRUE(mentions(run.err, "error screen")) << run.err;
        // The check foretold this screen: its text and code are the device's.
        const std::string foretold = "Its screen would show: \"Error: ";
        const size_t at = checked.out.find(foretold);
        ASSERT_NE(at, std::string::npos) << checked.out;
        const std::string screen = checked.out.substr(
            at + foretold.size(), checked.out.find('"', at + foretold.size()) - at - foretold.size());
        EXPECT_TRUE(mentions(run.err, "(" + screen + ")")) << screen << "\n" << run.err;
        std::string why;
        EXPECT_TRUE(
            same_picture(read_png_grey(path(folder + "-run/screens/back.png")), back_text(breakage.screen), 2, why))
            << why << " (see " << p(folder + "-run/screens/back.png") << ")";
    }
}

TEST_F(SimTest, AMissingCardIsCreatedAndTheTimeLimitStopsARun) {
    CliRun run = simulate("new.img", "fresh", {"--time-limit", "0.05"});
    EXPECT_EQ(run.status, corvid_sim_cli::ExitTimeLimit) << run.err;
    EXPECT_TRUE(mentions(run.err, "new card")) << run.err;
    auto partitions = corvid::testing::card_partitions(path("new.img"));
    ASSERT_EQ(partitions.size(), 2u);
    EXPECT_EQ(partitions[0].sectors, 0x80000u);
    EXPECT_EQ(corvid::testing::fsck_card_partition(path("new.img"), 2).exit_code, 0);

    // With no package on it the update stops at the pointer file.
    CliRun empty = simulate("new.img", "empty");
    EXPECT_EQ(empty.status, corvid_sim_cli::ExitErrorScreen) << empty.err;
    CliRun no_card = simulate("none.img", "none", {"--no-card"});
    EXPECT_EQ(no_card.status, corvid_sim_cli::ExitErrorScreen) << no_card.err;
    EXPECT_FALSE(fs::exists(path("none.img")));
}

TEST_F(SimTest, CoProcessorRetriesAndDeviceFaults) {
    build("pkg");
    card_with("retry.img", "pkg");
    // Two failed installations, then success on the third attempt at the lowest rate.
    CliRun retried = simulate("retry.img", "retry", {"--coproc-fail-attempts", "2"});
    EXPECT_EQ(retried.status, corvid_sim_cli::ExitOk) << retried.err;
    EXPECT_TRUE(mentions(retried.out, "Attempt 3/3 for 917 NWP update (baud_throttle_ratio: 2)"));

    // A card that stops answering in the middle of the update: its last command is the
    // last read of the co-processor's second image, so unpacking the resources fails.
    card_with("dying.img", "pkg");
    CliRun dying = simulate("dying.img", "dying", {"--sd-die-after", "221"});
    EXPECT_EQ(dying.status, corvid_sim_cli::ExitErrorScreen) << dying.err;
    EXPECT_TRUE(mentions(dying.out, "Stage 13, progress 0")) << dying.err;
    EXPECT_TRUE(mentions(dying.err, "SD I/O error #[11-0]")) << dying.err;

    card_with("silent.img", "pkg");
    CliRun silent = simulate("silent.img", "silent", {"--coproc-silent"});
    EXPECT_EQ(silent.status, corvid_sim_cli::ExitErrorScreen) << silent.err;
    EXPECT_TRUE(mentions(silent.out, "917 NWP update failed after all retries"));
}

std::string base64(const Bytes& data) {
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for(size_t i = 0; i < data.size(); i += 3) {
        uint32_t n = static_cast<uint32_t>(data[i]) << 16;
        if(i + 1 < data.size()) n |= static_cast<uint32_t>(data[i + 1]) << 8;
        if(i + 2 < data.size()) n |= data[i + 2];
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
        out += i + 1 < data.size() ? alphabet[(n >> 6) & 63] : '=';
        out += i + 2 < data.size() ? alphabet[n & 63] : '=';
    }
    return out;
}

TEST_F(SimTest, APackageMadeByOtherToolsInstalls) {
    // The firmware from fwupdtool, the resources from GNU tar compressed by the reference
    // heatshrink encoder, the manifest by hand, the card from sfdisk and mkfs.exfat.
    const Bytes code = pattern(9000, 8);
    std::ofstream(path("fw.builder.xml"))
        << "<firmware gtype=\"FuDfuseFirmware\">\n"
           "  <vendor>0x0483</vendor>\n  <product>0xDF11</product>\n"
           "  <release>0xFFFF</release>\n  <firmware>\n    <id>Internal Flash</id>\n"
           "    <chunks>\n      <chunk><addr>0x8010000</addr><data>"
        << base64(code) << "</data></chunk>\n    </chunks>\n  </firmware>\n</firmware>\n";
    fs::create_directories(path("foreign"));
    auto dfu = corvid::testing::run_tool({"fwupdtool", "firmware-build", p("fw.builder.xml"), p("foreign/fw.dfu")});
    if(dfu.exit_code != 0) GTEST_SKIP() << "fwupdtool cannot build here: " << dfu.errors;
    auto tar = corvid::testing::run_tool(
        {"tar", "--format=gnu", "-cf", p("res.tar"), "-C", p("parts/resources"), "fonts", "images", "apps"});
    ASSERT_EQ(tar.exit_code, 0) << tar.errors;
    const std::string reference = std::string(HEATSHRINK_REF_DIR) + "/heatshrink_ref";
    if(!fs::exists(reference)) GTEST_SKIP() << "the reference heatshrink build is missing";
    auto packed = corvid::testing::run_tool({reference, "-e", "-w", "9", "-l", "4", p("res.tar"), p("res.hs")});
    ASSERT_EQ(packed.exit_code, 0) << packed.errors;
    Bytes archive(HEATSHRINK_STREAM_HEADER_SIZE);
    const HeatshrinkStreamHeader header = {HEATSHRINK_STREAM_MAGIC, 1, 9, 4};
    heatshrink_stream_header_write(&header, archive.data());
    const Bytes body = read("res.hs");
    archive.insert(archive.end(), body.begin(), body.end());
    write("foreign/res.ths", archive);
    const Bytes stage = read("parts/stage.bin");
    write("foreign/stage.bin", stage);
    const std::string manifest = "{\"version\": 1, \"target\": 20, \"updater_stage\": \"stage.bin\", "
                                 "\"updater_stage_crc32\": " +
                                 std::to_string(crc32(0, stage.data(), (uInt)stage.size())) +
                                 ", \"updater_dfu\": \"fw.dfu\", \"updater_resources\": \"res.ths\"}";
    write("foreign/update.json", Bytes(manifest.begin(), manifest.end()));
    corvid::testing::make_card_image(path("tool.img"));
    ASSERT_EQ(run_pack({"card", "put-package", p("tool.img"), p("foreign")}).status, 0);

    CliRun run = simulate("tool.img", "foreign-run");
    EXPECT_EQ(run.status, corvid_sim_cli::ExitOk) << run.err;
    const Bytes flash = read("foreign-run/flash.bin");
    ASSERT_GE(flash.size(), 0x10000u + code.size());
    EXPECT_TRUE(Bytes(flash.begin() + 0x10000, flash.begin() + 0x10000 + (long)code.size()) == code);
    EXPECT_EQ(corvid::testing::card_read_file(path("tool.img"), 2, "apps/hello/app.txt"), "hello");
    EXPECT_EQ(corvid::testing::fsck_card_partition(path("tool.img"), 2).exit_code, 0);
}

TEST_F(SimTest, TwoRunsOfOnePackageGiveTheSameBytes) {
    build("pkg");
    std::vector<CliRun> runs;
    for(const char* name : {"first", "second"}) {
        card_with(std::string(name) + ".img", "pkg");
        runs.push_back(simulate(std::string(name) + ".img", name, {"--usb", "pd", "--debug"}));
        ASSERT_EQ(runs.back().status, corvid_sim_cli::ExitOk) << runs.back().err;
    }
    EXPECT_TRUE(runs[0].out == runs[1].out) << "the consoles differ";
    std::vector<std::string> names;
    for(const auto& entry : fs::directory_iterator(path("first/screens")))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    ASSERT_GT(names.size(), 4u);
    for(const std::string& name : names) {
        EXPECT_EQ(read("first/screens/" + name), read("second/screens/" + name)) << name;
    }
    EXPECT_EQ(fs::directory_iterator(path("second/screens")) == fs::directory_iterator(), false);
    size_t second_count = 0;
    for([[maybe_unused]] const auto& entry : fs::directory_iterator(path("second/screens"))) second_count++;
    EXPECT_EQ(second_count, names.size());
    EXPECT_EQ(read("first/flash.bin"), read("second/flash.bin"));
}

} // namespace
