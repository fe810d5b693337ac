// Host-only helpers for the tar reader tests: memory- and file-backed stream
// operations that keep the reader's stream contract, and a builder of header
// blocks for archives GNU tar would never write.
#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "microtar.h"

namespace microtar_test {

using Bytes = std::vector<uint8_t>;

// An archive in memory. Seeking past the end fails, as the contract asks.
struct MemoryStream {
    Bytes data;
    size_t pos = 0;
    int closes = 0;

    static int read(void* stream, void* out, unsigned size) {
        auto* s = static_cast<MemoryStream*>(stream);
        const size_t n = std::min<size_t>(size, s->data.size() - s->pos);
        if(n != 0) memcpy(out, s->data.data() + s->pos, n); // an empty archive has no data()
        s->pos += n;
        return static_cast<int>(n);
    }
    static int write(void*, const void*, unsigned) { return MTAR_EWRITEFAIL; }
    static int seek(void* stream, uint32_t offset) {
        auto* s = static_cast<MemoryStream*>(stream);
        if(offset > s->data.size()) {
            return MTAR_ESEEKFAIL;
        }
        s->pos = offset;
        return 0;
    }
    static int close(void* stream) {
        static_cast<MemoryStream*>(stream)->closes++;
        return 0;
    }
    static constexpr mtar_ops_t ops = {read, write, seek, close};
};

// An archive file read through stdio, with reads of at most 700 bytes so the
// reader has to cope with short reads.
struct FileStream {
    FILE* file = nullptr;

    static int read(void* stream, void* out, unsigned size) {
        const size_t n = fread(out, 1, std::min(size, 700u), static_cast<FileStream*>(stream)->file);
        return ferror(static_cast<FileStream*>(stream)->file) ? MTAR_EREADFAIL : static_cast<int>(n);
    }
    static int write(void*, const void*, unsigned) { return MTAR_EWRITEFAIL; }
    static int seek(void* stream, uint32_t offset) {
        FILE* f = static_cast<FileStream*>(stream)->file;
        struct stat st;
        if(fstat(fileno(f), &st) != 0 || offset > static_cast<uint64_t>(st.st_size)) {
            return MTAR_ESEEKFAIL;
        }
        return fseek(f, static_cast<long>(offset), SEEK_SET) == 0 ? 0 : MTAR_ESEEKFAIL;
    }
    static int close(void* stream) {
        auto* s = static_cast<FileStream*>(stream);
        const int rc = fclose(s->file);
        s->file = nullptr;
        return rc == 0 ? 0 : MTAR_EFAILURE;
    }
    static constexpr mtar_ops_t ops = {read, write, seek, close};
};

// One header block with the fields a test cares about; everything is written
// the way GNU tar writes ustar unless a test overrides the raw bytes.
struct HeaderBlock {
    uint8_t bytes[512] = {};

    explicit HeaderBlock(const std::string& name, uint64_t size = 0, char type = '0') {
        memcpy(bytes, name.data(), std::min<size_t>(name.size(), 100));
        field(100, "0000644");
        field(108, "0000000");
        field(116, "0000000");
        char size_text[16];
        snprintf(size_text, sizeof size_text, "%011llo", static_cast<unsigned long long>(size));
        field(124, size_text);
        field(136, "14707006400");
        bytes[156] = static_cast<uint8_t>(type);
        memcpy(bytes + 257,
            "ustar\0"
            "00",
            8);
    }

    // Raw bytes into a field (without a terminator unless the text has one).
    HeaderBlock& field(size_t offset, const std::string& text) {
        memcpy(bytes + offset, text.data(), text.size());
        return *this;
    }

    HeaderBlock& raw(size_t offset, std::initializer_list<uint8_t> values) {
        std::copy(values.begin(), values.end(), bytes + offset);
        return *this;
    }

    // Computes the checksum as GNU tar writes it: six octal digits, NUL, blank.
    Bytes finish(int checksum_error = 0) const {
        Bytes block(bytes, bytes + 512);
        memset(block.data() + 148, ' ', 8);
        unsigned sum = 0;
        for(uint8_t b : block) sum += b;
        char text[8];
        snprintf(text, sizeof text, "%06o", sum + checksum_error);
        memcpy(block.data() + 148, text, 7);
        return block;
    }
};

// Archive assembly: header blocks, data padded to whole blocks, end blocks.
struct ArchiveBuilder {
    Bytes bytes;

    ArchiveBuilder& add(const Bytes& header_block) {
        // Grown, then copied: GCC 12 at -O3 takes an insert into an empty vector for
        // a write out of bounds (-Warray-bounds).
        const size_t at = bytes.size();
        bytes.resize(at + header_block.size());
        std::copy(header_block.begin(), header_block.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
        return *this;
    }
    ArchiveBuilder& data(const std::string& content) {
        bytes.insert(bytes.end(), content.begin(), content.end());
        bytes.resize((bytes.size() + 511) / 512 * 512, 0);
        return *this;
    }
    ArchiveBuilder& file(const std::string& name, const std::string& content) {
        return add(HeaderBlock(name, content.size()).finish()).data(content);
    }
    ArchiveBuilder& end() {
        bytes.resize(bytes.size() + 1024, 0);
        return *this;
    }
};

// A pax record with its self-counting length, "<len> key=value\n".
inline std::string pax_record(const std::string& key, const std::string& value) {
    const std::string body = " " + key + "=" + value + "\n";
    size_t length = body.size() + 1;
    while(std::to_string(length).size() + body.size() != length) length++;
    return std::to_string(length) + body;
}

} // namespace microtar_test
