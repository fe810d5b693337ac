#include "kermit_session.h"

#include <kermit_test_peer.h>

#include <gtest/gtest.h>

#include <cstring>
#include <deque>

namespace corvid_kermit {
namespace {

using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;

// A scripted link: the peer model answers what the sender sends, and the test
// decides what else the line delivers (silence, extra text, a closed link).
struct ScriptedLink {
    Bytes file;
    size_t position = 0;
    kermit_test::KermitTestPeer peer;
    std::deque<Bytes> pending;
    int answers_before_silence = -1; // stop answering after this many receptions
    bool close_instead_of_silence = false;
    Bytes after_final_ack; // delivered in the same reception as the final ACK
    std::chrono::milliseconds last_timeout{0};

    SessionIo io() {
        SessionIo io;
        io.read_file = [this](uint8_t* buffer, size_t length) {
            const size_t count = std::min(length, file.size() - position);
            if(count > 0) std::memcpy(buffer, file.data() + position, count);
            position += count;
            return static_cast<int32_t>(count);
        };
        io.send = [this](const uint8_t* buffer, size_t length) {
            Bytes reply = peer.receive(buffer, length);
            if(peer.finished()) reply.insert(reply.end(), after_final_ack.begin(), after_final_ack.end());
            if(!reply.empty()) pending.push_back(reply);
            return static_cast<int32_t>(length);
        };
        io.receive = [this](uint8_t* buffer, size_t capacity, std::chrono::milliseconds timeout) -> long {
            last_timeout = timeout;
            if(answers_before_silence == 0 || pending.empty()) return close_instead_of_silence ? -1 : 0;
            if(answers_before_silence > 0) answers_before_silence--;
            Bytes& next = pending.front();
            const size_t count = std::min(capacity, next.size());
            std::memcpy(buffer, next.data(), count);
            next.erase(next.begin(), next.begin() + static_cast<long>(count));
            if(next.empty()) pending.pop_front();
            return static_cast<long>(count);
        };
        return io;
    }
};

TEST(KermitSession, SendsAFileAndKeepsTheTextAfterTheFinalAck) {
    ScriptedLink link;
    link.file = Bytes(20000, 0x5A);
    const std::string report = "\r\nUpgradation Successful\r\n";
    link.after_final_ack.assign(report.begin(), report.end());
    const SessionResult result = run_session(link.io(), 3s, 2);
    EXPECT_EQ(result.outcome, SessionOutcome::Done);
    EXPECT_EQ(link.peer.file(), link.file);
    EXPECT_EQ(std::string(result.trailing.begin(), result.trailing.end()), report);
    EXPECT_EQ(link.last_timeout, 3s);
}

TEST(KermitSession, EndsWhenThePeerFallsSilentOrLeaves) {
    struct Case {
        const char* name;
        int answers;
        bool close;
        SessionOutcome outcome;
    };
    const Case cases[] = {
        {"silent from the start", 0, false, SessionOutcome::TimedOut},
        {"silent in the middle", 3, false, SessionOutcome::TimedOut},
        {"closed in the middle", 3, true, SessionOutcome::PeerGone},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedLink link;
        link.file = Bytes(50000, 0x11);
        link.answers_before_silence = c.answers;
        link.close_instead_of_silence = c.close;
        EXPECT_EQ(run_session(link.io(), 1s, 2).outcome, c.outcome);
    }
}

TEST(KermitSession, ProtocolErrorsAndReadErrorsFail) {
    ScriptedLink nak_link;
    auto io = nak_link.io();
    io.receive = [](uint8_t* buffer, size_t, std::chrono::milliseconds) -> long {
        const Bytes nak = kermit_test::make_packet('N', 0);
        std::memcpy(buffer, nak.data(), nak.size());
        return static_cast<long>(nak.size());
    };
    EXPECT_EQ(run_session(io, 1s, 2).outcome, SessionOutcome::Failed);

    ScriptedLink unreadable;
    unreadable.file = Bytes(100, 1);
    auto failing_io = unreadable.io();
    failing_io.read_file = [](uint8_t*, size_t) { return -1; };
    EXPECT_EQ(run_session(failing_io, 1s, 2).outcome, SessionOutcome::Failed);
    EXPECT_TRUE(unreadable.peer.file().empty());
    EXPECT_EQ(unreadable.peer.types(), "SF") << "no End-of-File after a read error";
}

} // namespace
} // namespace corvid_kermit
