// Judges our coder against the upstream heatshrink 0.4 coder (npm heatshrink@1.0.0):
// streams it encodes decode byte for byte with ours, streams ours encodes decode
// with it, and both encoders emit the same bytes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "heatshrink_test_support.h"

namespace heatshrink_test {
namespace {

struct Settings {
    uint8_t w;
    uint8_t l;
};

class HeatshrinkReferenceTest : public ::testing::TestWithParam<Settings> {
protected:
    void SetUp() override {
        if(!reference_.available()) {
            GTEST_SKIP() << reference_.why_unavailable();
        }
        dir_ =
            std::filesystem::path(::testing::TempDir()) / (std::string("heatshrink_ref_") += std::to_string(getpid()));
        std::filesystem::create_directories(dir_);
    }

    void TearDown() override {
        if(!dir_.empty()) std::filesystem::remove_all(dir_);
    }

    Bytes reference(char mode, const Bytes& input) {
        const auto in = (dir_ / "in").string();
        const auto out = (dir_ / "out").string();
        write_file(in, input);
        std::filesystem::remove(out);
        EXPECT_TRUE(reference_.run(mode, GetParam().w, GetParam().l, in, out));
        return read_file(out);
    }

    Reference reference_;
    std::filesystem::path dir_;
};

TEST_P(HeatshrinkReferenceTest, AgreesWithUpstreamBothWays) {
    const auto [w, l] = GetParam();
    const struct {
        const char* name;
        Bytes data;
    } inputs[] = {
        {"empty", {}},
        {"one byte", {0x42}},
        {"text", sample_text(70000)},
        {"binary", sample_binary(90000)},
        {"random", sample_random(5000)},
        {"zeros", Bytes(40000, 0)},
    };
    for(const auto& input : inputs) {
        SCOPED_TRACE(input.name);
        const Bytes ours = encode(w, l, input.data);
        const Bytes theirs = reference('e', input.data);
        // With a 2^15 window upstream's encoder misses the matches inside the
        // input half (its 16-bit positions overflow), so its bytes are not the
        // goal there; both directions must still decode.
        if(w < HEATSHRINK_MAX_WINDOW_BITS) {
            EXPECT_EQ(ours, theirs) << "encoder output differs from upstream";
        }
        EXPECT_EQ(decode(w, l, theirs), input.data) << "upstream stream does not decode";
        EXPECT_EQ(reference('d', ours), input.data) << "upstream cannot decode our stream";
    }
}

INSTANTIATE_TEST_SUITE_P(Settings, HeatshrinkReferenceTest,
    ::testing::Values(Settings{4, 3}, Settings{5, 4}, Settings{8, 4}, Settings{9, 8}, Settings{10, 5}, Settings{11, 3},
        Settings{12, 6}, Settings{13, 9}, Settings{14, 7}, Settings{15, 4}, Settings{15, 14}),
    [](const auto& info) { return setting_name(info.param.w, info.param.l, ""); });

} // namespace
} // namespace heatshrink_test
