/**
 * @file kermit_session.h
 * Drives the system's Kermit sender over a byte link with a silence limit
 * (host only). The sender itself keeps no time; this is the supervisor that the
 * boot-loader client is on the device.
 */
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

namespace corvid_kermit {

struct SessionIo {
    /** Up to `length` file bytes: the count, 0 at the end, negative on a read error. */
    std::function<int32_t(uint8_t* buffer, size_t length)> read_file;
    /** Sends the bytes; returns how many were sent. */
    std::function<int32_t(const uint8_t* buffer, size_t length)> send;
    /** Waits up to `timeout` for bytes from the peer: the count (> 0), 0 when
     * nothing came in time, negative when the peer has gone (end of input). */
    std::function<long(uint8_t* buffer, size_t capacity, std::chrono::milliseconds timeout)> receive;
};

enum class SessionOutcome {
    Done,     /**< the final ACK arrived */
    Failed,   /**< the sender reported a protocol problem, a short send or a read error */
    TimedOut, /**< the peer stayed silent for the whole limit */
    PeerGone, /**< the peer's side of the link closed before the end */
};

struct SessionResult {
    SessionOutcome outcome = SessionOutcome::Failed;
    /** Bytes that came with or after the final ACK's reception and were not the sender's. */
    std::vector<uint8_t> trailing;
};

/** Sends one file: Send-Init asking the peer for `peer_timeout_seconds`, then
 * whatever the peer's answers call for, until done, failure or `silence_limit`
 * without a byte from the peer. */
SessionResult run_session(const SessionIo& io, std::chrono::milliseconds silence_limit, uint8_t peer_timeout_seconds);

const char* session_outcome_text(SessionOutcome outcome);

} // namespace corvid_kermit
