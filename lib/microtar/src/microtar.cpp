// Tar reader. Block layout (offsets into a 512-byte header block):
//   0 name[100]  100 mode[8]  108 uid[8]  116 gid[8]  124 size[12]  136 mtime[12]
//   148 chksum[8]  156 typeflag  157 linkname[100]  257 magic[6]  263 version[2]
//   265 uname[32]  297 gname[32]  329 devmajor[8]  337 devminor[8]  345 prefix[155]
// GNU archives carry "ustar  \0" in magic+version and other data where POSIX has
// the prefix, so the prefix is honoured only under the POSIX magic "ustar\0".
#include "microtar.h"

#include <cstring>

namespace {

constexpr uint32_t kBlock = MTAR_BLOCK_SIZE;
constexpr uint64_t kMaxPosition = UINT32_MAX;

// Private state bits beside bit 0 (header loaded).
constexpr unsigned kStateHeaderLoaded = 1u << 0;
constexpr unsigned kStateNameSet = 1u << 1;     // name came from 'L' or pax path
constexpr unsigned kStateLinknameSet = 1u << 2; // linkname came from 'K' or pax linkpath
constexpr unsigned kStateSizeSet = 1u << 3;     // size came from pax size
constexpr unsigned kStateExtensions = kStateNameSet | kStateLinknameSet | kStateSizeSet;

constexpr size_t kNameOffset = 0, kNameSize = 100;
constexpr size_t kModeOffset = 100, kModeSize = 8;
constexpr size_t kUidOffset = 108, kUidSize = 8;
constexpr size_t kGidOffset = 116, kGidSize = 8;
constexpr size_t kSizeOffset = 124, kSizeSize = 12;
constexpr size_t kMtimeOffset = 136, kMtimeSize = 12;
constexpr size_t kChecksumOffset = 148, kChecksumSize = 8;
constexpr size_t kTypeOffset = 156;
constexpr size_t kLinknameOffset = 157, kLinknameSize = 100;
constexpr size_t kMagicOffset = 257;
constexpr size_t kPrefixOffset = 345, kPrefixSize = 155;

constexpr char kTypeGnuLongName = 'L';
constexpr char kTypeGnuLongLink = 'K';
constexpr char kTypePaxExtended = 'x';
constexpr char kTypePaxGlobal = 'g';

uint64_t round_up_to_block(uint64_t value) {
    return (value + kBlock - 1) / kBlock * kBlock;
}

// A numeric header field: octal digits, optionally led by spaces and ended by
// spaces or a NUL (what POSIX allows), or GNU base-256 (first byte 0x80 for a
// positive value). Anything else, a negative value or a value beyond 32 bits is
// MTAR_EOVERFLOW. An empty field is 0.
int parse_number(const char* field, size_t size, unsigned* out) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(field);
    uint64_t value = 0;
    if(bytes[0] & 0x80) {
        if(bytes[0] & 0x40) {
            return MTAR_EOVERFLOW; // negative
        }
        value = bytes[0] & 0x3F;
        for(size_t i = 1; i < size; i++) {
            value = (value << 8) | bytes[i];
            if(value > UINT32_MAX) {
                return MTAR_EOVERFLOW;
            }
        }
        *out = static_cast<unsigned>(value);
        return MTAR_ESUCCESS;
    }
    size_t i = 0;
    while(i < size && bytes[i] == ' ') {
        i++;
    }
    for(; i < size && bytes[i] >= '0' && bytes[i] <= '7'; i++) {
        value = value * 8 + (bytes[i] - '0');
        if(value > UINT32_MAX) {
            return MTAR_EOVERFLOW;
        }
    }
    for(; i < size && bytes[i] != '\0'; i++) {
        if(bytes[i] != ' ') {
            return MTAR_EOVERFLOW;
        }
    }
    *out = static_cast<unsigned>(value);
    return MTAR_ESUCCESS;
}

bool is_zero_block(const char* block) {
    for(size_t i = 0; i < kBlock; i++) {
        if(block[i] != 0) {
            return false;
        }
    }
    return true;
}

// POSIX sums the bytes as unsigned; some historic writers summed them signed.
// Either is accepted, as GNU tar does. The checksum field counts as spaces.
bool checksum_matches(const char* block) {
    unsigned stored = 0;
    if(parse_number(block + kChecksumOffset, kChecksumSize, &stored) != MTAR_ESUCCESS) {
        return false;
    }
    uint32_t unsigned_sum = 0;
    int32_t signed_sum = 0;
    for(size_t i = 0; i < kBlock; i++) {
        const char c = (i >= kChecksumOffset && i < kChecksumOffset + kChecksumSize) ? ' ' : block[i];
        unsigned_sum += static_cast<uint8_t>(c);
        signed_sum += static_cast<signed char>(c);
    }
    return stored == unsigned_sum || static_cast<int32_t>(stored) == signed_sum;
}

// Copies a field that is NUL-terminated only when shorter than its size.
size_t copy_field(char* dst, const char* field, size_t size) {
    size_t length = 0;
    while(length < size && field[length] != '\0') {
        length++;
    }
    memcpy(dst, field, length);
    dst[length] = '\0';
    return length;
}

int do_seek(mtar_t* tar, uint32_t position) {
    // The position follows the request even when the stream refuses it.
    tar->pos = position;
    const int err = tar->ops->seek(tar->stream, position);
    return err < 0 ? MTAR_ESEEKFAIL : MTAR_ESUCCESS;
}

// Reads exactly size bytes, looping over short reads. Returns the count read
// (less than size only at the end of the stream) or a negative error.
int read_fully(mtar_t* tar, void* data, unsigned size) {
    unsigned done = 0;
    while(done < size) {
        const int n = tar->ops->read(tar->stream, static_cast<char*>(data) + done, size - done);
        if(n < 0) {
            return n;
        }
        if(n == 0) {
            break;
        }
        done += static_cast<unsigned>(n);
        tar->pos += static_cast<uint32_t>(n);
    }
    return static_cast<int>(done);
}

// Collects a name (long-name data or a pax path value) into a NUL-terminated
// buffer of MTAR_PATH_MAX bytes.
class NameSink {
public:
    NameSink() = default;
    explicit NameSink(char* buffer) : buffer_(buffer) { buffer_[0] = '\0'; }

    bool append(char c) {
        if(length_ + 1 >= MTAR_PATH_MAX) {
            return false;
        }
        buffer_[length_++] = c;
        buffer_[length_] = '\0';
        return true;
    }

    size_t length() const { return length_; }

private:
    char* buffer_ = nullptr;
    size_t length_ = 0;
};

// Parses pax extended header records, "<length> <keyword>=<value>\n", one byte
// at a time so that records of any size pass through the 512-byte block buffer.
class PaxParser {
public:
    explicit PaxParser(mtar_t* tar) : tar_(tar) {}

    int feed(char c) {
        switch(state_) {
        case State::Length:
            if(c >= '0' && c <= '9') {
                // No record is longer than the data, which fits in 32 bits.
                if(record_length_ > (UINT32_MAX - 9) / 10) {
                    return MTAR_EBADHEADER;
                }
                record_length_ = record_length_ * 10 + static_cast<uint32_t>(c - '0');
                consumed_++;
                return MTAR_ESUCCESS;
            }
            if(c == '\0' && consumed_ == 0) {
                state_ = State::Padding; // tolerate NUL padding after the last record
                return MTAR_ESUCCESS;
            }
            if(c != ' ' || consumed_ == 0) {
                return MTAR_EBADHEADER;
            }
            consumed_++;
            // The length counts itself, the blank, "keyword=" and the final newline.
            if(record_length_ < consumed_ + 3) {
                return MTAR_EBADHEADER;
            }
            left_ = record_length_ - consumed_;
            keyword_length_ = 0;
            state_ = State::Keyword;
            return MTAR_ESUCCESS;
        case State::Keyword:
            left_--;
            if(c == '=') {
                return start_value();
            }
            if(c == '\n' || left_ == 0) {
                return MTAR_EBADHEADER;
            }
            if(keyword_length_ < sizeof(keyword_) - 1) {
                keyword_[keyword_length_] = c;
            }
            keyword_length_++;
            return MTAR_ESUCCESS;
        case State::Value:
            left_--;
            if(left_ == 0) {
                return c == '\n' ? end_record() : MTAR_EBADHEADER;
            }
            return value_byte(c);
        case State::Padding:
            return c == '\0' ? MTAR_ESUCCESS : MTAR_EBADHEADER;
        }
        return MTAR_EBADHEADER;
    }

    // True when the data ended between records.
    bool complete() const { return (state_ == State::Length && consumed_ == 0) || state_ == State::Padding; }

private:
    enum class State { Length, Keyword, Value, Padding };
    enum class Target { None, Path, Linkpath, Size };

    bool keyword_is(const char* name) const {
        const size_t length = strlen(name);
        return keyword_length_ == length && memcmp(keyword_, name, length) == 0;
    }

    int start_value() {
        target_ = Target::None;
        if(keyword_is("path")) {
            target_ = Target::Path;
            path_ = NameSink(tar_->header.name);
        } else if(keyword_is("linkpath")) {
            target_ = Target::Linkpath;
            path_ = NameSink(tar_->header.linkname);
        } else if(keyword_is("size")) {
            target_ = Target::Size;
            size_ = 0;
            size_digits_ = 0;
        }
        state_ = State::Value;
        if(left_ == 0) {
            return MTAR_EBADHEADER; // no room for the newline
        }
        return MTAR_ESUCCESS;
    }

    int value_byte(char c) {
        switch(target_) {
        case Target::Path:
        case Target::Linkpath:
            if(c == '\0') {
                return MTAR_EBADHEADER;
            }
            return path_.append(c) ? MTAR_ESUCCESS : MTAR_ENAMETOOLONG;
        case Target::Size:
            if(c < '0' || c > '9') {
                return MTAR_EBADHEADER;
            }
            size_ = size_ * 10 + static_cast<uint64_t>(c - '0');
            size_digits_++;
            return size_ > UINT32_MAX ? MTAR_EOVERFLOW : MTAR_ESUCCESS;
        case Target::None:
            return MTAR_ESUCCESS;
        }
        return MTAR_ESUCCESS;
    }

    // An empty value cancels the field, so the header block's own field applies.
    int end_record() {
        switch(target_) {
        case Target::Path:
            set_flag(kStateNameSet, path_.length() > 0);
            break;
        case Target::Linkpath:
            set_flag(kStateLinknameSet, path_.length() > 0);
            break;
        case Target::Size:
            set_flag(kStateSizeSet, size_digits_ > 0);
            tar_->pax_size = static_cast<uint32_t>(size_);
            break;
        case Target::None:
            break;
        }
        state_ = State::Length;
        record_length_ = 0;
        consumed_ = 0;
        return MTAR_ESUCCESS;
    }

    void set_flag(unsigned flag, bool on) { tar_->state = on ? (tar_->state | flag) : (tar_->state & ~flag); }

    mtar_t* tar_;
    State state_ = State::Length;
    Target target_ = Target::None;
    uint32_t record_length_ = 0;
    uint32_t consumed_ = 0; // bytes of the length field and its blank
    uint32_t left_ = 0;     // bytes of the record after the current one
    char keyword_[16] = {};
    size_t keyword_length_ = 0;
    NameSink path_;
    uint64_t size_ = 0;
    unsigned size_digits_ = 0;
};

// Reads the data of an extension header (size bytes, padded to whole blocks)
// through the block buffer and hands each byte to consume(byte) -> error.
template <typename Consume>
int read_extension_data(mtar_t* tar, uint32_t size, Consume consume) {
    uint32_t left = size;
    while(left > 0) {
        const int n = read_fully(tar, tar->buffer, kBlock);
        if(n < 0) {
            return n;
        }
        if(n < static_cast<int>(kBlock)) {
            return MTAR_EREADFAIL;
        }
        const uint32_t used = left < kBlock ? left : kBlock;
        for(uint32_t i = 0; i < used; i++) {
            const int err = consume(tar->buffer[i]);
            if(err != MTAR_ESUCCESS) {
                return err;
            }
        }
        left -= used;
    }
    return MTAR_ESUCCESS;
}

// GNU 'L'/'K' data: the name, then a NUL (and anything after it is ignored).
int read_long_name(mtar_t* tar, uint32_t size, char* target, unsigned flag) {
    NameSink sink(target);
    bool ended = false;
    const int err = read_extension_data(tar, size, [&](char c) {
        if(ended || c == '\0') {
            ended = true;
            return static_cast<int>(MTAR_ESUCCESS);
        }
        return sink.append(c) ? static_cast<int>(MTAR_ESUCCESS) : static_cast<int>(MTAR_ENAMETOOLONG);
    });
    if(err != MTAR_ESUCCESS) {
        return err;
    }
    if(sink.length() == 0) {
        return MTAR_EBADHEADER;
    }
    tar->state |= flag;
    return MTAR_ESUCCESS;
}

int read_pax(mtar_t* tar, uint32_t size) {
    PaxParser parser(tar);
    const int err = read_extension_data(tar, size, [&](char c) { return parser.feed(c); });
    if(err != MTAR_ESUCCESS) {
        return err;
    }
    return parser.complete() ? MTAR_ESUCCESS : MTAR_EBADHEADER;
}

int parse_fields(mtar_t* tar) {
    const char* block = tar->buffer;
    mtar_header_t* h = &tar->header;
    int err = parse_number(block + kModeOffset, kModeSize, &h->mode);
    if(err == MTAR_ESUCCESS) err = parse_number(block + kUidOffset, kUidSize, &h->owner);
    if(err == MTAR_ESUCCESS) err = parse_number(block + kGidOffset, kGidSize, &h->group);
    if(err == MTAR_ESUCCESS) err = parse_number(block + kSizeOffset, kSizeSize, &h->size);
    if(err == MTAR_ESUCCESS) err = parse_number(block + kMtimeOffset, kMtimeSize, &h->mtime);
    if(err != MTAR_ESUCCESS) {
        return err;
    }
    h->type = block[kTypeOffset] == '\0' ? unsigned{MTAR_TREG} : static_cast<uint8_t>(block[kTypeOffset]);
    return MTAR_ESUCCESS;
}

void take_names(mtar_t* tar) {
    const char* block = tar->buffer;
    mtar_header_t* h = &tar->header;
    if(!(tar->state & kStateNameSet)) {
        size_t length = 0;
        const bool posix_ustar = memcmp(block + kMagicOffset, "ustar\0", 6) == 0;
        if(posix_ustar && block[kPrefixOffset] != '\0') {
            length = copy_field(h->name, block + kPrefixOffset, kPrefixSize);
            h->name[length++] = '/';
        }
        copy_field(h->name + length, block + kNameOffset, kNameSize);
    }
    if(!(tar->state & kStateLinknameSet)) {
        copy_field(h->linkname, block + kLinknameOffset, kLinknameSize);
    }
}

// Loads the header at the current position, applying any extension headers in
// front of it. MTAR_ENULLRECORD at a zero block or where the stream ends.
int load_header(mtar_t* tar) {
    if(tar->state & kStateHeaderLoaded) {
        return MTAR_ESUCCESS;
    }
    tar->state &= ~kStateExtensions;
    for(;;) {
        if(tar->pos > kMaxPosition - kBlock) {
            return MTAR_EOVERFLOW;
        }
        tar->header_pos = tar->pos;
        const int n = read_fully(tar, tar->buffer, kBlock);
        if(n < 0) {
            return n;
        }
        // The end blocks are the archive's only sign that it is whole: a stream
        // that ends without them, even between two entries, was cut short.
        if(n < static_cast<int>(kBlock)) {
            return MTAR_EREADFAIL;
        }
        if(is_zero_block(tar->buffer)) {
            return (tar->state & kStateExtensions) != 0 ? MTAR_EBADHEADER : MTAR_ENULLRECORD;
        }
        if(!checksum_matches(tar->buffer)) {
            return MTAR_EBADCHKSUM;
        }
        int err = parse_fields(tar);
        if(err != MTAR_ESUCCESS) {
            return err;
        }
        const char type = tar->buffer[kTypeOffset];
        const bool extension =
            type == kTypeGnuLongName || type == kTypeGnuLongLink || type == kTypePaxExtended || type == kTypePaxGlobal;
        if(!extension && (tar->state & kStateSizeSet)) {
            tar->header.size = tar->pax_size;
        }
        const uint32_t size = tar->header.size;
        // Checked in 64 bits: the next header must start inside the 4 GiB the
        // stream can address, so that no size makes it wrap to an earlier block.
        const uint64_t data_end = uint64_t{tar->header_pos} + kBlock + size;
        if(round_up_to_block(data_end) > kMaxPosition) {
            return MTAR_EOVERFLOW;
        }
        switch(type) {
        case kTypeGnuLongName:
            err = read_long_name(tar, size, tar->header.name, kStateNameSet);
            break;
        case kTypeGnuLongLink:
            err = read_long_name(tar, size, tar->header.linkname, kStateLinknameSet);
            break;
        case kTypePaxExtended:
            err = read_pax(tar, size);
            break;
        case kTypePaxGlobal:
            // Defaults for all later entries; none of them matters to this reader.
            err = do_seek(tar, static_cast<uint32_t>(round_up_to_block(data_end)));
            break;
        default:
            take_names(tar);
            tar->end_pos = static_cast<uint32_t>(data_end);
            tar->state |= kStateHeaderLoaded;
            return MTAR_ESUCCESS;
        }
        if(err != MTAR_ESUCCESS) {
            return err;
        }
    }
}

int check_readable(const mtar_t* tar) {
    if(tar == nullptr || tar->ops == nullptr) {
        return MTAR_EAPI;
    }
    return tar->access == MTAR_READ ? MTAR_ESUCCESS : MTAR_EACCESS;
}

} // namespace

extern "C" {

void mtar_init(mtar_t* tar, int access, const mtar_ops_t* ops, void* stream) {
    if(tar == nullptr) {
        return;
    }
    memset(tar, 0, sizeof(*tar));
    tar->access = access;
    tar->ops = ops;
    tar->stream = stream;
}

int mtar_close(mtar_t* tar) {
    if(tar == nullptr || tar->ops == nullptr) {
        return MTAR_EAPI;
    }
    const int err = tar->ops->close(tar->stream);
    tar->ops = nullptr;
    tar->stream = nullptr;
    tar->state = 0;
    return err;
}

int mtar_is_open(const mtar_t* tar) {
    return tar != nullptr && tar->ops != nullptr;
}

int mtar_access_mode(const mtar_t* tar) {
    return tar != nullptr ? tar->access : MTAR_EAPI;
}

int mtar_rewind(mtar_t* tar) {
    const int err = check_readable(tar);
    if(err != MTAR_ESUCCESS) {
        return err;
    }
    tar->state = 0;
    return do_seek(tar, 0);
}

int mtar_read_header(mtar_t* tar, mtar_header_t* header) {
    int err = check_readable(tar);
    if(err == MTAR_ESUCCESS) {
        err = load_header(tar);
    }
    if(err == MTAR_ESUCCESS && header != nullptr) {
        *header = tar->header;
    }
    return err;
}

int mtar_next(mtar_t* tar) {
    const int err = check_readable(tar);
    if(err != MTAR_ESUCCESS) {
        return err;
    }
    if(tar->state & kStateHeaderLoaded) {
        tar->state &= ~kStateHeaderLoaded;
        // load_header made sure this lies within 32 bits.
        const auto next = static_cast<uint32_t>(round_up_to_block(tar->end_pos));
        if(tar->pos != next) {
            const int seek_err = do_seek(tar, next);
            if(seek_err != MTAR_ESUCCESS) {
                return seek_err;
            }
        }
    }
    return load_header(tar);
}

int mtar_find(mtar_t* tar, const char* name, mtar_header_t* header) {
    if(name == nullptr) {
        return MTAR_EAPI;
    }
    int err = mtar_rewind(tar);
    if(err == MTAR_ESUCCESS) {
        err = load_header(tar);
    }
    while(err == MTAR_ESUCCESS) {
        if(strcmp(tar->header.name, name) == 0) {
            if(header != nullptr) {
                *header = tar->header;
            }
            return MTAR_ESUCCESS;
        }
        err = mtar_next(tar);
    }
    return err == MTAR_ENULLRECORD ? MTAR_ENOTFOUND : err;
}

int mtar_foreach(mtar_t* tar, mtar_foreach_cb cb, void* arg) {
    if(cb == nullptr) {
        return MTAR_EAPI;
    }
    int err = mtar_rewind(tar);
    if(err == MTAR_ESUCCESS) {
        err = load_header(tar);
    }
    while(err == MTAR_ESUCCESS) {
        const int result = cb(tar, &tar->header, arg);
        if(result != 0) {
            return result;
        }
        err = mtar_next(tar);
    }
    return err == MTAR_ENULLRECORD ? MTAR_ESUCCESS : err;
}

int mtar_read_data(mtar_t* tar, void* data, unsigned size) {
    int err = check_readable(tar);
    if(err == MTAR_ESUCCESS) {
        err = load_header(tar);
    }
    if(err != MTAR_ESUCCESS) {
        return err;
    }
    if(data == nullptr) {
        return MTAR_EAPI;
    }
    const uint32_t left = tar->pos < tar->end_pos ? tar->end_pos - tar->pos : 0;
    uint32_t wanted = size < left ? size : left;
    if(wanted > INT32_MAX) {
        wanted = INT32_MAX;
    }
    if(wanted == 0) {
        return 0;
    }
    const int n = read_fully(tar, data, wanted);
    if(n < 0) {
        return n;
    }
    return static_cast<uint32_t>(n) < wanted ? MTAR_EREADFAIL : n;
}

int mtar_eof_data(const mtar_t* tar) {
    return tar == nullptr || !(tar->state & kStateHeaderLoaded) || tar->pos >= tar->end_pos;
}

int mtar_check_header_block(const void* block) {
    if(block == nullptr) {
        return MTAR_EAPI;
    }
    const char* bytes = static_cast<const char*>(block);
    if(is_zero_block(bytes)) {
        return MTAR_ENULLRECORD;
    }
    return checksum_matches(bytes) ? MTAR_ESUCCESS : MTAR_EBADCHKSUM;
}

const char* mtar_strerror(int err) {
    switch(err) {
    case MTAR_ESUCCESS:
        return "success";
    case MTAR_EFAILURE:
        return "failure";
    case MTAR_EOPENFAIL:
        return "could not open";
    case MTAR_EREADFAIL:
        return "could not read (or archive truncated)";
    case MTAR_EWRITEFAIL:
        return "could not write";
    case MTAR_ESEEKFAIL:
        return "could not seek";
    case MTAR_ESEEKRANGE:
        return "seek out of bounds";
    case MTAR_EBADCHKSUM:
        return "bad checksum";
    case MTAR_ENULLRECORD:
        return "end of archive";
    case MTAR_ENOTFOUND:
        return "file not found";
    case MTAR_EOVERFLOW:
        return "malformed or out-of-range number";
    case MTAR_EAPI:
        return "API usage error";
    case MTAR_ENAMETOOLONG:
        return "name too long";
    case MTAR_EWRONGSIZE:
        return "wrong amount of data written";
    case MTAR_EACCESS:
        return "wrong access mode";
    case MTAR_EBADHEADER:
        return "malformed extended header";
    default:
        return "unknown error";
    }
}

} // extern "C"
