#include "dfuse_writer.h"

#include <algorithm>
#include <stdexcept>
#include <string_view>

namespace corvid::package {

namespace {

void put16(std::vector<uint8_t>& out, uint16_t value) {
    out.push_back((uint8_t)value);
    out.push_back((uint8_t)(value >> 8));
}

void put32(std::vector<uint8_t>& out, uint32_t value) {
    for(int shift = 0; shift < 32; shift += 8) out.push_back((uint8_t)(value >> shift));
}

// Byte by byte: GCC 12 at -O3 misreads a range insert into an empty vector as an
// overflow (-Wstringop-overflow).
void put_text(std::vector<uint8_t>& out, std::string_view text) {
    for(char c : text) out.push_back((uint8_t)c);
}

void set32(std::vector<uint8_t>& out, size_t offset, uint32_t value) {
    for(int i = 0; i < 4; i++) out[offset + i] = (uint8_t)(value >> (8 * i));
}

} // namespace

uint32_t dfu_suffix_crc(const uint8_t* bytes, size_t size) {
    uint32_t crc = 0xFFFFFFFFU;
    for(size_t i = 0; i < size; i++) {
        crc ^= bytes[i];
        for(int bit = 0; bit < 8; bit++) crc = (crc >> 1) ^ (0xEDB88320U & (0U - (crc & 1U)));
    }
    return crc;
}

void refresh_dfu_crc(std::vector<uint8_t>& file) {
    if(file.size() < 4) throw std::invalid_argument("no room for a DFU suffix CRC");
    set32(file, file.size() - 4, dfu_suffix_crc(file.data(), file.size() - 4));
}

std::vector<uint8_t> build_dfuse(const DfuseFile& file) {
    std::vector<uint8_t> out;
    put_text(out, "DfuSe");
    out.push_back(file.version);
    put32(out, 0); // image size, known at the end
    out.push_back(file.target_count.value_or((uint8_t)file.targets.size()));

    for(const DfuseTarget& target : file.targets) {
        const size_t start = out.size();
        put_text(out, "Target");
        out.push_back(target.alternate_setting);
        // bTargetNamed is a 32-bit field in ST's tools; its low byte is the flag.
        out.push_back(target.name.empty() ? 0 : 1);
        out.insert(out.end(), 3, 0);
        const std::string name = target.name.substr(0, 254);
        put_text(out, name);
        out.insert(out.end(), 255 - name.size(), 0);
        put32(out, 0); // target size, known after the elements
        put32(out, target.element_count.value_or((uint32_t)target.elements.size()));
        uint32_t target_size = 0;
        for(const DfuseElement& element : target.elements) {
            put32(out, element.address);
            put32(out, element.size_field.value_or((uint32_t)element.data.size()));
            out.insert(out.end(), element.data.begin(), element.data.end());
            target_size += (uint32_t)(kDfuseElementHeaderSize + element.data.size());
        }
        set32(out, start + 266, target_size);
    }

    put16(out, file.device);
    put16(out, file.product);
    put16(out, file.vendor);
    put16(out, file.bcd_dfu);
    if(file.ufd_signature) {
        out.push_back('U');
        out.push_back('F');
        out.push_back('D');
    } else {
        out.insert(out.end(), 3, 0);
    }
    out.push_back((uint8_t)kDfuSuffixSize);
    put32(out, 0);
    set32(out, 6, (uint32_t)(out.size() - kDfuSuffixSize));
    refresh_dfu_crc(out);
    return out;
}

} // namespace corvid::package
