#include "sim_pd_source.h"

#include <sim_kernel.h>

#include <functional>

namespace corvid_sim {

namespace {

constexpr uint8_t kGoodCrc = 1, kAccept = 3, kReject = 4, kPsRdy = 6, kGetSinkCap = 8, kNotSupported = 16;
constexpr uint8_t kSourceCaps = 1, kRequest = 2, kSinkCaps = 4;

constexpr uint64_t kMs = 1'000'000;
constexpr uint64_t kFirstSourceCapNs = 200 * kMs;
constexpr uint64_t kSendSourceCapNs = 150 * kMs; // tTypeCSendSourceCap
constexpr uint64_t kReceiveNs = 1 * kMs;         // tReceive: wait for GoodCRC
constexpr uint64_t kTransmitNs = 150'000;        // tTransmit: GoodCRC turnaround
constexpr uint64_t kAcceptNs = 5 * kMs;
constexpr uint64_t kTransitionNs = 35 * kMs; // tSrcTransition and the supply's slew
constexpr uint64_t kRecoverNs = 700 * kMs;   // tPSHardReset and tSrcRecover
constexpr uint64_t kPpsTimeoutNs = 15'000 * kMs;
constexpr unsigned kRetries = 2;
constexpr unsigned kCapsCount = 50;

uint16_t header(uint8_t type, uint8_t id, uint8_t objects) {
    // Source, DFP, revision 3.0.
    return (uint16_t)(type | 1U << 5 | 2U << 6 | 1U << 8 | (id & 7U) << 9 | (objects & 7U) << 12);
}

std::vector<uint8_t> message(uint16_t head, const std::vector<uint32_t>& objects = {}) {
    std::vector<uint8_t> bytes = {(uint8_t)head, (uint8_t)(head >> 8)};
    for(uint32_t object : objects) {
        for(int i = 0; i < 4; i++) bytes.push_back((uint8_t)(object >> (8 * i)));
    }
    return bytes;
}

} // namespace

uint32_t PdSource::fixed_pdo(uint32_t millivolts, uint32_t milliamps) {
    return (millivolts / 50) << 10 | (milliamps / 10);
}

uint32_t PdSource::pps_apdo(uint32_t min_millivolts, uint32_t max_millivolts, uint32_t milliamps) {
    return 3U << 30 | (max_millivolts / 100) << 17 | (min_millivolts / 100) << 8 | (milliamps / 50);
}

PdSource::PdSource() {
    ucpd().attach(this);
}

void PdSource::reset() {
    pdos_.clear();
    line_ = 0;
    tx_id_ = 0;
    pending_.clear();
    pending_caps_ = false;
    tx_generation_++;
    session_++;
    last_rx_id_ = -1;
    contract_ = Contract{};
    stats_ = Stats{};
    trace_.clear();
    on_acked_ = nullptr;
}

uint8_t PdSource::cc_state(uint8_t line) const {
    return line_ != 0 && line == line_ ? (uint8_t)level_ : 0;
}

void PdSource::attach(const std::vector<uint32_t>& pdos, uint8_t line, CurrentLevel level) {
    pdos_ = pdos;
    if(pdos_.size() > 7) pdos_.resize(7);
    line_ = line == 2 ? 2 : 1;
    level_ = level;
    trace_.push_back("attach");
    ucpd().cc_changed();
    start_over(kFirstSourceCapNs);
}

void PdSource::detach() {
    line_ = 0;
    session_++;
    tx_generation_++;
    contract_ = Contract{};
    trace_.push_back("detach");
    ucpd().cc_changed();
}

void PdSource::start_over(uint64_t delay_ns) {
    uint64_t session = ++session_;
    tx_generation_++;
    tx_id_ = 0;
    last_rx_id_ = -1;
    contract_ = Contract{};
    sim::schedule_in(delay_ns, [this, session] {
        if(session != session_ || !attached()) return;
        send_capabilities();
    });
}

void PdSource::send_capabilities() {
    stats_.capabilities_sent++;
    trace_.push_back("src Source_Capabilities");
    on_acked_ = nullptr;
    pending_caps_ = true;
    send(message(header(kSourceCaps, tx_id_, (uint8_t)pdos_.size()), pdos_), true);
}

void PdSource::send_control(uint8_t type) {
    static const char* const names[] = {
        "", "GoodCRC", "GotoMin", "Accept", "Reject", "Ping", "PS_RDY", "", "Get_Sink_Cap"};
    trace_.push_back(std::string("src ") + (type < 9 ? names[type] : "control"));
    pending_caps_ = false;
    send(message(header(type, tx_id_, 0)), false);
}

void PdSource::send(const std::vector<uint8_t>& bytes, bool retry_caps) {
    pending_ = bytes;
    pending_caps_ = retry_caps;
    uint64_t generation = ++tx_generation_;
    transmit_attempt(generation, 0);
}

void PdSource::transmit_attempt(uint64_t generation, unsigned attempt) {
    if(generation != tx_generation_ || !attached()) return;
    if(attempt > 0) stats_.retries++;
    ucpd().deliver(line_, pending_);
    uint64_t wait = pd_message_ns(pending_.size()) + kReceiveNs;
    uint64_t session = session_;
    sim::schedule_in(wait, [this, generation, attempt, session] {
        if(generation != tx_generation_ || session != session_ || !attached()) return;
        if(attempt < kRetries) {
            transmit_attempt(generation, attempt + 1);
        } else if(pending_caps_) {
            // No sink answered: try the capabilities again later, for a while.
            if(stats_.capabilities_sent < kCapsCount) {
                sim::schedule_in(kSendSourceCapNs, [this, session] {
                    if(session == session_ && attached()) send_capabilities();
                });
            }
        } else {
            send_hard_reset();
        }
    });
}

void PdSource::goodcrc(uint8_t message_id) {
    uint8_t line = line_;
    std::vector<uint8_t> ack = message(header(kGoodCrc, message_id, 0));
    uint64_t session = session_;
    sim::schedule_in(kTransmitNs, [this, line, ack, session] {
        if(session == session_ && attached()) ucpd().deliver(line, ack);
    });
}

void PdSource::pd_received(uint8_t line, const std::vector<uint8_t>& bytes) {
    if(line != line_ || bytes.size() < 2) return;
    uint16_t head = (uint16_t)(bytes[0] | bytes[1] << 8);
    uint8_t type = head & 0x1F;
    uint8_t id = (head >> 9) & 7;
    uint8_t objects = (head >> 12) & 7;
    if(objects == 0 && type == kGoodCrc) {
        if(id != tx_id_ || pending_.empty()) return;
        // Acknowledged: the message is through.
        tx_generation_++;
        pending_.clear();
        tx_id_ = (tx_id_ + 1) & 7;
        if(on_acked_) {
            auto next = std::move(on_acked_);
            on_acked_ = nullptr;
            next();
        }
        return;
    }
    goodcrc(id);
    if(id == last_rx_id_) return; // a retry of a message already taken
    last_rx_id_ = id;
    if(objects == 0) {
        if(type == kNotSupported || type == kReject) {
            stats_.not_supported_received++;
            trace_.push_back("snk Not_Supported");
        }
        return;
    }
    if(type == kRequest && bytes.size() >= 6) {
        uint32_t object =
            (uint32_t)bytes[2] | (uint32_t)bytes[3] << 8 | (uint32_t)bytes[4] << 16 | (uint32_t)bytes[5] << 24;
        handle_request(object);
    } else if(type == kSinkCaps) {
        stats_.sink_caps_received++;
        trace_.push_back("snk Sink_Capabilities");
    }
}

void PdSource::handle_request(uint32_t object) {
    stats_.requests++;
    last_request_ns_ = sim::now_ns();
    unsigned pdo_id = object >> 28;
    Contract offer;
    bool valid = pdo_id >= 1 && pdo_id <= pdos_.size();
    if(valid) {
        uint32_t pdo = pdos_[pdo_id - 1];
        offer.pdo_id = (uint8_t)pdo_id;
        if((pdo >> 30) == 0) {
            offer.millivolts = ((pdo >> 10) & 0x3FF) * 50;
            offer.milliamps = ((object >> 10) & 0x3FF) * 10;
            valid = offer.milliamps <= (pdo & 0x3FF) * 10;
        } else if((pdo >> 30) == 3 && ((pdo >> 28) & 3) == 0) {
            offer.pps = true;
            offer.millivolts = ((object >> 9) & 0xFFF) * 20;
            offer.milliamps = (object & 0x7F) * 50;
            uint32_t min_mv = ((pdo >> 8) & 0xFF) * 100, max_mv = ((pdo >> 17) & 0xFF) * 100;
            valid = offer.millivolts >= min_mv && offer.millivolts <= max_mv && offer.milliamps <= (pdo & 0x7F) * 50;
        } else {
            valid = false;
        }
    }
    trace_.push_back("snk Request pdo " + std::to_string(pdo_id) + " " + std::to_string(offer.millivolts) + " mV " +
                     std::to_string(offer.milliamps) + " mA");
    uint64_t session = session_;
    sim::schedule_in(kAcceptNs, [this, session, valid, offer] {
        if(session != session_ || !attached()) return;
        if(!valid) {
            stats_.rejects++;
            on_acked_ = nullptr;
            send_control(kReject);
            return;
        }
        stats_.accepts++;
        on_acked_ = [this, session, offer] {
            sim::schedule_in(kTransitionNs, [this, session, offer] {
                if(session != session_ || !attached()) return;
                contract_ = offer;
                contract_.explicit_contract = true;
                stats_.ps_rdys++;
                send_control(kPsRdy);
                if(offer.pps) arm_pps_timeout();
            });
        };
        send_control(kAccept);
    });
}

void PdSource::arm_pps_timeout() {
    uint64_t session = session_;
    uint64_t request_at = last_request_ns_;
    sim::schedule_in(kPpsTimeoutNs, [this, session, request_at] {
        if(session != session_ || !attached() || !contract_.pps) return;
        // A newer request re-armed it.
        if(last_request_ns_ != request_at) return;
        send_hard_reset();
    });
}

void PdSource::send_hard_reset() {
    if(!attached()) return;
    stats_.hard_resets_sent++;
    trace_.push_back("src Hard_Reset");
    on_acked_ = nullptr;
    ucpd().deliver_hard_reset(line_);
    start_over(kRecoverNs);
}

void PdSource::pd_hard_reset_received(uint8_t line) {
    if(line != line_) return;
    stats_.hard_resets_received++;
    trace_.push_back("snk Hard_Reset");
    on_acked_ = nullptr;
    start_over(kRecoverNs);
}

void PdSource::request_sink_capabilities() {
    if(attached()) send_control(kGetSinkCap);
}

} // namespace corvid_sim
