#include "sim_screens.h"

#include "sim_devices.h"

#include <sim_kernel.h>

#include <zlib.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

namespace corvid_sim {

namespace {

// The viewer's gamma for every 16-bit level, computed once: pictures are taken
// every few simulated milliseconds, and a pow() per channel per pixel showed.
const std::array<uint8_t, 65536>& light_to_pixel_table() {
    static const std::array<uint8_t, 65536> table = [] {
        std::array<uint8_t, 65536> t{};
        for(size_t level = 0; level < t.size(); level++) {
            double light = (double)level / 65535.0;
            t[level] = (uint8_t)std::lround(255.0 * std::pow(light, 1.0 / 2.2));
        }
        return t;
    }();
    return table;
}

// The narrowest PNG form that holds every pixel exactly: 4-bit grey when every
// pixel is a grey level that is a multiple of 17 (the back panel's 16 levels;
// a decoder widens 4-bit v to v x 17), 8-bit grey when every pixel is grey,
// else RGB. Fewer bytes to filter and deflate, the same decoded pixels.
enum class PngForm { Grey4, Grey8, Rgb };

PngForm png_form(const Picture& picture) {
    bool levels_of_17 = true;
    for(size_t i = 0; i < picture.rgb.size(); i += 3) {
        const uint8_t r = picture.rgb[i];
        if(r != picture.rgb[i + 1] || r != picture.rgb[i + 2]) return PngForm::Rgb;
        levels_of_17 = levels_of_17 && r % 17 == 0;
    }
    return levels_of_17 ? PngForm::Grey4 : PngForm::Grey8;
}

} // namespace

Picture front_display_picture() {
    const LedMatrix& matrix = led_matrix();
    const std::array<uint8_t, 65536>& light_to_pixel = light_to_pixel_table();
    Picture picture(LedMatrix::kWidth, LedMatrix::kHeight);
    std::array<LedMatrix::Level, LedMatrix::kWidth * LedMatrix::kHeight> levels;
    matrix.pixels(levels.data());
    for(unsigned y = 0; y < picture.height; y++) {
        for(unsigned x = 0; x < picture.width; x++) {
            const LedMatrix::Level& level = levels[y * LedMatrix::kWidth + x];
            uint8_t* p = picture.at(x, y);
            p[0] = light_to_pixel[level.r];
            p[1] = light_to_pixel[level.g];
            p[2] = light_to_pixel[level.b];
        }
    }
    return picture;
}

Picture back_display_picture() {
    const Ssd1320& panel = back_display_controller();
    // pixel() looks at the panel's supply pin for every pixel: once is enough.
    if(!panel.lit()) return Picture(Ssd1320::kPanelWidth, Ssd1320::kPanelHeight); // dark: all black
    // The panel is looked at every few simulated milliseconds and its RAM seldom
    // changes between looks: the last picture is kept with the RAM's version, and
    // a new one reads the RAM a byte (two pixels) at a time, as ram_pixel() does.
    static uint64_t kept_version = 0;
    static Picture kept;
    if(kept_version != panel.ram_version()) {
        static_assert(Ssd1320::kPanelWidth == 2 * Ssd1320::kRamColumns);
        // The kept picture outlives any simulated system: the host's heap.
        sim::HostAllocScope host;
        kept = Picture(Ssd1320::kPanelWidth, Ssd1320::kPanelHeight);
        uint8_t* p = kept.rgb.data();
        for(unsigned y = 0; y < kept.height; y++) {
            for(const uint8_t byte : panel.ram_row(y)) {
                const uint8_t left = (uint8_t)((byte & 0x0F) * 17);
                const uint8_t right = (uint8_t)((byte >> 4) * 17);
                p[0] = p[1] = p[2] = left;
                p[3] = p[4] = p[5] = right;
                p += 6;
            }
        }
        kept_version = panel.ram_version();
    }
    return kept;
}

namespace {

// PNG encoding for the screens, which a run with screens saved writes every few
// simulated milliseconds: rows are filtered here ("up": a repeated row of a scaled
// picture is all zeros) and deflated in one call by a stream that is kept between
// pictures, so no encoder state is set up, zeroed and freed per file. Most changes
// touch one screen only, and the other screen's picture is saved again: the last
// few files are kept with their pictures and written again without encoding.
class PngEncoder {
public:
    PngEncoder() { ready_ = deflateInit2(&stream_, Z_BEST_SPEED, Z_DEFLATED, 15, 8, Z_RLE) == Z_OK; }
    ~PngEncoder() {
        if(ready_) deflateEnd(&stream_);
    }
    PngEncoder(const PngEncoder&) = delete;
    PngEncoder& operator=(const PngEncoder&) = delete;

    bool write(const Picture& picture, const std::filesystem::path& path, unsigned scale);

private:
    struct Encoded {
        unsigned width = 0;
        unsigned height = 0;
        unsigned scale = 0;
        std::vector<uint8_t> rgb;
        std::vector<uint8_t> file;
    };
    static constexpr size_t kRemembered = 2; // one picture of each screen

    bool encode(const Picture& picture, unsigned scale);
    void expand_row(const Picture& picture, PngForm form, unsigned scale, unsigned y, uint8_t* out);
    void chunk(const char* type, const uint8_t* data, size_t length);

    z_stream stream_{};
    bool ready_ = false;
    std::vector<uint8_t> rows_;     // filtered scanlines, each with its filter byte
    std::vector<uint8_t> row_;      // the current row, expanded
    std::vector<uint8_t> previous_; // the row above it
    std::vector<uint8_t> levels_;   // a 4-bit row, one level a byte before packing
    std::vector<uint8_t> deflated_;
    std::vector<uint8_t> file_;
    std::array<Encoded, kRemembered> remembered_;
    size_t next_remembered_ = 0;
};

void PngEncoder::expand_row(const Picture& picture, PngForm form, unsigned scale, unsigned y, uint8_t* out) {
    const unsigned width = picture.width * scale;
    if(form == PngForm::Rgb) {
        for(unsigned x = 0; x < picture.width; x++) {
            const uint8_t* p = picture.at(x, y);
            for(unsigned i = 0; i < scale; i++, out += 3) std::memcpy(out, p, 3);
        }
    } else if(form == PngForm::Grey8) {
        for(unsigned x = 0; x < picture.width; x++) {
            const uint8_t grey = picture.at(x, y)[0];
            for(unsigned i = 0; i < scale; i++) *out++ = grey;
        }
    } else if(scale % 2 == 0) {
        // An even scale puts each pixel in whole bytes: scale / 2 of them, both halves alike.
        for(unsigned x = 0; x < picture.width; x++) {
            const uint8_t level = picture.at(x, y)[0] / 17;
            const uint8_t pair = (uint8_t)(level << 4 | level);
            for(unsigned i = 0; i < scale / 2; i++) *out++ = pair;
        }
    } else {
        // Two pixels a byte, the left one in the high half.
        levels_.assign((size_t)width + 1, 0);
        uint8_t* level = levels_.data();
        for(unsigned x = 0; x < picture.width; x++, level += scale) {
            std::memset(level, picture.at(x, y)[0] / 17, scale);
        }
        for(size_t i = 0; i < ((size_t)width + 1) / 2; i++) {
            out[i] = (uint8_t)(levels_[2 * i] << 4 | levels_[2 * i + 1]);
        }
    }
}

void PngEncoder::chunk(const char* type, const uint8_t* data, size_t length) {
    const auto put32 = [this](uint32_t v) {
        const uint8_t b[4] = {(uint8_t)(v >> 24), (uint8_t)(v >> 16), (uint8_t)(v >> 8), (uint8_t)v};
        file_.insert(file_.end(), b, b + 4);
    };
    put32((uint32_t)length);
    const size_t start = file_.size();
    file_.insert(file_.end(), type, type + 4);
    if(length > 0) file_.insert(file_.end(), data, data + length);
    put32((uint32_t)crc32(0L, file_.data() + start, (uInt)(file_.size() - start)));
}

bool PngEncoder::write(const Picture& picture, const std::filesystem::path& path, unsigned scale) {
    if(!ready_ || picture.width == 0 || picture.height == 0 || scale == 0) return false;
    const std::vector<uint8_t>* bytes = nullptr;
    for(const Encoded& encoded : remembered_) {
        if(encoded.scale == scale && encoded.width == picture.width && encoded.height == picture.height &&
            encoded.rgb == picture.rgb) {
            bytes = &encoded.file;
            break;
        }
    }
    if(bytes == nullptr) {
        if(!encode(picture, scale)) return false;
        Encoded& slot = remembered_[next_remembered_];
        next_remembered_ = (next_remembered_ + 1) % kRemembered;
        slot.width = picture.width;
        slot.height = picture.height;
        slot.scale = scale;
        slot.rgb = picture.rgb;
        slot.file.swap(file_);
        bytes = &slot.file;
    }

    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "wb"), &std::fclose);
    if(!file) return false;
    if(std::fwrite(bytes->data(), 1, bytes->size(), file.get()) != bytes->size()) return false;
    return std::fflush(file.get()) == 0;
}

bool PngEncoder::encode(const Picture& picture, unsigned scale) {
    const unsigned width = picture.width * scale;
    const unsigned height = picture.height * scale;
    const PngForm form = png_form(picture);
    const size_t row_bytes = form == PngForm::Rgb     ? (size_t)width * 3
                             : form == PngForm::Grey8 ? (size_t)width
                                                      : ((size_t)width + 1) / 2;

    // Filter "up" on every row (the row above the first counts as zeros).
    row_.resize(row_bytes);
    previous_.assign(row_bytes, 0);
    rows_.resize((row_bytes + 1) * height);
    uint8_t* out = rows_.data();
    for(unsigned y = 0; y < picture.height; y++) {
        expand_row(picture, form, scale, y, row_.data());
        *out++ = 2;
        for(size_t i = 0; i < row_bytes; i++) out[i] = (uint8_t)(row_[i] - previous_[i]);
        out += row_bytes;
        for(unsigned repeat = 1; repeat < scale; repeat++) {
            *out++ = 2;
            std::memset(out, 0, row_bytes);
            out += row_bytes;
        }
        row_.swap(previous_);
    }

    if(deflateReset(&stream_) != Z_OK) return false;
    deflated_.resize(deflateBound(&stream_, (uLong)rows_.size()));
    stream_.next_in = rows_.data();
    stream_.avail_in = (uInt)rows_.size();
    stream_.next_out = deflated_.data();
    stream_.avail_out = (uInt)deflated_.size();
    if(deflate(&stream_, Z_FINISH) != Z_STREAM_END) return false;
    const size_t deflated_bytes = deflated_.size() - stream_.avail_out;

    static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    file_.assign(signature, signature + sizeof(signature));
    const uint8_t header[13] = {
        (uint8_t)(width >> 24), (uint8_t)(width >> 16), (uint8_t)(width >> 8), (uint8_t)width, (uint8_t)(height >> 24),
        (uint8_t)(height >> 16), (uint8_t)(height >> 8), (uint8_t)height, (uint8_t)(form == PngForm::Grey4 ? 4 : 8),
        (uint8_t)(form == PngForm::Rgb ? 2 : 0), // colour type: RGB or grey
        0, 0, 0,                                 // deflate, adaptive filtering, no interlace
    };
    chunk("IHDR", header, sizeof(header));
    chunk("IDAT", deflated_.data(), deflated_bytes);
    chunk("IEND", nullptr, 0);
    return true;
}

} // namespace

bool write_png(const Picture& picture, const std::filesystem::path& path, unsigned scale) {
    // The encoder's buffers outlive any simulated system: the host's heap.
    sim::HostAllocScope host;
    static PngEncoder encoder;
    return encoder.write(picture, path, scale);
}

std::string render_ansi(const Picture& picture) {
    std::string out;
    char code[64];
    for(unsigned y = 0; y < picture.height; y += 2) {
        for(unsigned x = 0; x < picture.width; x++) {
            const uint8_t* top = picture.at(x, y);
            static const uint8_t black[3] = {0, 0, 0};
            const uint8_t* bottom = y + 1 < picture.height ? picture.at(x, y + 1) : black;
            std::snprintf(code, sizeof(code), "\x1b[38;2;%u;%u;%um\x1b[48;2;%u;%u;%um", top[0], top[1], top[2],
                bottom[0], bottom[1], bottom[2]);
            out += code;
            out += "\u2580";
        }
        out += "\x1b[0m\n";
    }
    return out;
}

} // namespace corvid_sim
