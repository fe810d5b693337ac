// The Kermit sender fed arbitrary peer bytes. A strict receiver model answers
// every packet the sender produces; the input decides, answer by answer,
// whether the sender gets that answer, a damaged copy of it, or bytes of the
// input instead. The sender must neither crash nor send more than the peer
// allows, and a transfer it calls finished must be the whole file.
#include <kermit.h>
#include <kermit_test_peer.h>

#include <sim_kernel.h>
#include <tarn_test.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_fail.h"

namespace {

struct Link {
    std::vector<uint8_t> file;
    size_t position = 0;
    std::vector<uint8_t> sent;

    static int32_t read(void* context, uint8_t* buffer, size_t length) {
        sim::HostAllocScope host;
        Link* link = static_cast<Link*>(context);
        const size_t n = std::min(length, link->file.size() - link->position);
        if(n > 0) memcpy(buffer, link->file.data() + link->position, n);
        link->position += n;
        return static_cast<int32_t>(n);
    }

    static int32_t send(void* context, const uint8_t* buffer, size_t length) {
        sim::HostAllocScope host;
        static_cast<Link*>(context)->sent.insert(static_cast<Link*>(context)->sent.end(), buffer, buffer + length);
        return static_cast<int32_t>(length);
    }
};

const kermit_io_t kIo = {Link::read, Link::send};

struct Input {
    const uint8_t* data;
    size_t size;
    size_t pos = 0;
    uint8_t byte() { return pos < size ? data[pos++] : 0; }
    bool empty() const { return pos >= size; }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if(size < 3 || size > 8192) return 0;
    Input in{data, size};
    Link link;
    link.file.resize(in.byte() * 37u);
    for(size_t i = 0; i < link.file.size(); ++i) link.file[i] = static_cast<uint8_t>(i * 13 + 5);
    const uint32_t maxl = 10 + in.byte() % 85;
    const uint32_t ext = in.byte() * 40u;
    bool finished = false;
    bool peer_finished = false;
    bool over_consumed = false;
    kermit_test::KermitTestPeer receiver(kermit_test::init_ack_fields(maxl, ext));
    const corvid::testing::Result result = corvid::testing::run([&] {
        kermit_t* kermit = kermit_alloc(&kIo, &link);
        if(kermit_start(kermit, 5)) {
            for(int turn = 0; turn < 400 && kermit_is_active(kermit) && !in.empty(); ++turn) {
                std::vector<uint8_t> answer;
                {
                    sim::HostAllocScope scope;
                    answer = receiver.receive(link.sent);
                    link.sent.clear();
                    const uint8_t how = in.byte();
                    if(how % 4 == 1 && !answer.empty()) {
                        answer[in.byte() % answer.size()] ^= static_cast<uint8_t>(1 + in.byte() % 255);
                    } else if(how % 4 == 2) {
                        const size_t n = std::min<size_t>(in.byte(), in.size - in.pos);
                        answer.assign(in.data + in.pos, in.data + in.pos + n);
                        in.pos += n;
                    }
                    if(answer.empty()) answer.push_back(in.byte());
                }
                if(!kermit_feed_serial_data(kermit, answer.data(), answer.size())) break;
                if(kermit_get_consumed_length(kermit) > answer.size()) over_consumed = true;
            }
            finished = !kermit_is_active(kermit);
        }
        kermit_free(kermit);
    });
    if(result.crash) corvid_fuzz::fail("crash report: " + result.crash->message + "\n" + result.console);
    if(!result.finished) corvid_fuzz::fail("the sender did not return\n" + result.console);
    if(over_consumed) corvid_fuzz::fail("the sender took more bytes than it was given");
    peer_finished = receiver.finished() && !receiver.failed();
    if(finished && peer_finished && receiver.file() != link.file) {
        corvid_fuzz::fail("a transfer both ends call complete delivered another file");
    }
    return 0;
}
