#include "kermit_session.h"

#include <kermit.h>

#include <memory>

namespace corvid_kermit {

namespace {

int32_t read_file(void* context, uint8_t* buffer, size_t length) {
    return static_cast<const SessionIo*>(context)->read_file(buffer, length);
}

int32_t send(void* context, const uint8_t* buffer, size_t length) {
    return static_cast<const SessionIo*>(context)->send(buffer, length);
}

const kermit_io_t kSessionIo = {read_file, send};

} // namespace

SessionResult run_session(const SessionIo& io, std::chrono::milliseconds silence_limit, uint8_t peer_timeout_seconds) {
    std::unique_ptr<kermit_t, decltype(&kermit_free)> kermit(
        kermit_alloc(&kSessionIo, const_cast<SessionIo*>(&io)), &kermit_free);
    SessionResult result;
    if(!kermit_start(kermit.get(), peer_timeout_seconds)) return result;

    std::vector<uint8_t> buffer(4096);
    while(kermit_is_active(kermit.get())) {
        const long received = io.receive(buffer.data(), buffer.size(), silence_limit);
        if(received == 0) {
            result.outcome = SessionOutcome::TimedOut;
            return result;
        }
        if(received < 0) {
            result.outcome = SessionOutcome::PeerGone;
            return result;
        }
        const size_t length = static_cast<size_t>(received);
        if(!kermit_feed_serial_data(kermit.get(), buffer.data(), length)) return result;
        const size_t consumed = kermit_get_consumed_length(kermit.get());
        result.trailing.assign(
            buffer.begin() + static_cast<long>(consumed), buffer.begin() + static_cast<long>(length));
    }
    result.outcome = SessionOutcome::Done;
    return result;
}

const char* session_outcome_text(SessionOutcome outcome) {
    switch(outcome) {
    case SessionOutcome::Done:
        return "transfer complete";
    case SessionOutcome::Failed:
        return "transfer failed";
    case SessionOutcome::TimedOut:
        return "peer silent, transfer abandoned";
    case SessionOutcome::PeerGone:
        return "peer closed the link before the end";
    }
    return "unknown outcome";
}

} // namespace corvid_kermit
