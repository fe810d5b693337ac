// The PNG files corvid-sim saves hold exactly the picture's pixels, each repeated
// scale x scale times, whatever the encoder's filter, deflate level and colour form
// (RGB, 8-bit or 4-bit grey): every file is decoded again by libpng's reader as RGB
// and compared pixel by pixel.
#include "sim_screens.h"

#include <gtest/gtest.h>
#include <png.h>

#include <filesystem>
#include <random>
#include <string>
#include <unistd.h>

namespace {

struct Decoded {
    unsigned width = 0;
    unsigned height = 0;
    std::vector<uint8_t> rgb;
};

bool decode_png(const std::filesystem::path& path, Decoded& out) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if(!png_image_begin_read_from_file(&image, path.c_str())) return false;
    image.format = PNG_FORMAT_RGB;
    out.width = image.width;
    out.height = image.height;
    out.rgb.assign(PNG_IMAGE_SIZE(image), 0);
    const bool ok = png_image_finish_read(&image, nullptr, out.rgb.data(), 0, nullptr) != 0;
    png_image_free(&image);
    return ok;
}

corvid_sim::Picture random_picture(unsigned w, unsigned h, uint32_t seed) {
    std::mt19937 rng(seed);
    corvid_sim::Picture picture(w, h);
    for(auto& byte : picture.rgb) byte = static_cast<uint8_t>(rng());
    return picture;
}

// Grey levels in blocks, as the back panel shows: long runs and repeated rows.
corvid_sim::Picture grey_blocks(unsigned w, unsigned h) {
    corvid_sim::Picture picture(w, h);
    for(unsigned y = 0; y < h; y++) {
        for(unsigned x = 0; x < w; x++) {
            uint8_t* p = picture.at(x, y);
            p[0] = p[1] = p[2] = static_cast<uint8_t>(((x / 7 + y / 3) % 16) * 17);
        }
    }
    return picture;
}

// Every grey level 0-255, so most are not multiples of 17.
corvid_sim::Picture grey_ramp(unsigned w, unsigned h) {
    corvid_sim::Picture picture(w, h);
    for(unsigned y = 0; y < h; y++) {
        for(unsigned x = 0; x < w; x++) {
            uint8_t* p = picture.at(x, y);
            p[0] = p[1] = p[2] = static_cast<uint8_t>((y * w + x) * 7);
        }
    }
    return picture;
}

// The same picture with one pixel another colour.
corvid_sim::Picture one_pixel_changed(corvid_sim::Picture picture, unsigned x, unsigned y) {
    uint8_t* p = picture.at(x, y);
    p[0] = static_cast<uint8_t>(p[0] + 17);
    p[1] = static_cast<uint8_t>(p[1] + 17);
    p[2] = static_cast<uint8_t>(p[2] + 17);
    return picture;
}

// The encoder writes a picture it saved recently again without encoding it: the
// cases repeat pictures, alternate two screens, and change one pixel or the scale.
TEST(ScreenPng, DecodedPixelsAreThePictureScaled) {
    const struct {
        const char* name;
        corvid_sim::Picture picture;
        unsigned scale;
    } cases[] = {
        {"noise, unscaled", random_picture(72, 16, 1), 1},
        {"noise, front matrix at 4x", random_picture(72, 16, 2), 4},
        {"grey blocks, back panel at 4x", grey_blocks(160, 80), 4},
        {"grey blocks, odd width", grey_blocks(5, 3), 3},
        {"grey levels not of 17", grey_ramp(37, 9), 2},
        {"one column at 3x", random_picture(1, 9, 3), 3},
        {"one row at 5x", random_picture(11, 1, 4), 5},
        {"black", corvid_sim::Picture(160, 80), 2},
        {"black again", corvid_sim::Picture(160, 80), 2},
        {"black at another scale", corvid_sim::Picture(160, 80), 3},
        {"back panel, one pixel lit", one_pixel_changed(corvid_sim::Picture(160, 80), 159, 79), 3},
        {"front matrix between back panels", random_picture(72, 16, 2), 4},
        {"back panel as before", one_pixel_changed(corvid_sim::Picture(160, 80), 159, 79), 3},
        {"back panel, another pixel lit", one_pixel_changed(corvid_sim::Picture(160, 80), 0, 0), 3},
        {"front matrix, one pixel changed", one_pixel_changed(random_picture(72, 16, 2), 71, 15), 4},
    };
    const auto path =
        std::filesystem::temp_directory_path() / ("corvid-screen-png-" + std::to_string(getpid()) + ".png");
    for(const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(corvid_sim::write_png(c.picture, path, c.scale));
        Decoded decoded;
        ASSERT_TRUE(decode_png(path, decoded));
        ASSERT_EQ(decoded.width, c.picture.width * c.scale);
        ASSERT_EQ(decoded.height, c.picture.height * c.scale);
        size_t wrong = 0;
        for(unsigned y = 0; y < decoded.height; y++) {
            for(unsigned x = 0; x < decoded.width; x++) {
                const uint8_t* want = c.picture.at(x / c.scale, y / c.scale);
                const uint8_t* got = &decoded.rgb[((size_t)y * decoded.width + x) * 3];
                if(want[0] != got[0] || want[1] != got[1] || want[2] != got[2]) wrong++;
            }
        }
        EXPECT_EQ(wrong, 0U);
    }
    std::filesystem::remove(path);
}

TEST(ScreenPng, RefusesEmptyPicturesAndUnwritablePaths) {
    const auto dir = std::filesystem::temp_directory_path();
    EXPECT_FALSE(corvid_sim::write_png(corvid_sim::Picture(), dir / "corvid-empty.png", 4));
    EXPECT_FALSE(corvid_sim::write_png(random_picture(4, 4, 5), dir / "corvid-zero-scale.png", 0));
    EXPECT_FALSE(corvid_sim::write_png(random_picture(4, 4, 5), dir / "no-such-folder" / "x" / "p.png", 1));
}

} // namespace
