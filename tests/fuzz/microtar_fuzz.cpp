// The tar reader over hostile bytes held in memory: every header, every entry's
// data in reads of varying size, the name check, a search by name and a second
// walk that must see the same entries.
#include <microtar.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_fail.h"

namespace {

struct Memory {
    const uint8_t* data;
    size_t size;
    size_t pos;
};

int read_memory(void* stream, void* data, unsigned size) {
    Memory* m = static_cast<Memory*>(stream);
    const size_t n = m->pos < m->size ? std::min<size_t>(size, m->size - m->pos) : 0;
    memcpy(data, m->data + m->pos, n);
    m->pos += n;
    return static_cast<int>(n);
}

int seek_memory(void* stream, uint32_t offset) {
    Memory* m = static_cast<Memory*>(stream);
    m->pos = offset;
    return 0;
}

int close_memory(void*) {
    return 0;
}

const mtar_ops_t kOps = {read_memory, nullptr, seek_memory, close_memory};

struct Seen {
    std::vector<std::string> names;
    std::vector<unsigned> sizes;
    int data_calls = 0;
};

int visit(mtar_t* tar, const mtar_header_t* header, void* arg) {
    Seen* seen = static_cast<Seen*>(arg);
    if(strnlen(header->name, MTAR_PATH_MAX) == MTAR_PATH_MAX) corvid_fuzz::fail("an unterminated name");
    if(strnlen(header->linkname, MTAR_PATH_MAX) == MTAR_PATH_MAX) corvid_fuzz::fail("an unterminated link name");
    seen->names.emplace_back(header->name);
    seen->sizes.push_back(header->size);
    mtar_name_is_safe(header->name);
    char buffer[1500];
    unsigned want = 1 + (seen->data_calls++ * 389) % sizeof(buffer);
    unsigned total = 0;
    for(;;) {
        const int n = mtar_read_data(tar, buffer, want);
        if(n <= 0) break;
        if(static_cast<unsigned>(n) > want) corvid_fuzz::fail("more data than asked for");
        total += static_cast<unsigned>(n);
        if(total > header->size) corvid_fuzz::fail("more data than the header declares");
        want = want % sizeof(buffer) + 1;
    }
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Memory memory{data, size, 0};
    mtar_t tar;
    mtar_init(&tar, MTAR_READ, &kOps, &memory);
    Seen first;
    const int result = mtar_foreach(&tar, visit, &first);
    Seen second;
    const int again = mtar_foreach(&tar, visit, &second);
    if(result != again || first.names != second.names || first.sizes != second.sizes) {
        corvid_fuzz::fail("a second walk of the same bytes sees other entries");
    }
    if(!first.names.empty()) {
        mtar_header_t header;
        if(mtar_find(&tar, first.names.back().c_str(), &header) == MTAR_ESUCCESS && first.names.back() != header.name) {
            corvid_fuzz::fail("a search by name finds another name");
        }
    }
    mtar_close(&tar);
    return 0;
}
