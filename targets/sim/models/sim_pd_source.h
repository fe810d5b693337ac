/**
 * @file sim_pd_source.h
 * A USB Power Delivery source (a charger) at the far end of the simulated board's
 * USB-C port. Host only.
 *
 * Attached, it presents its Type-C current level on one CC line and, after
 * tFirstSourceCap, sends Source_Capabilities with its fixed PDOs and PPS APDOs,
 * repeated every 150 ms until a GoodCRC comes back. A Request is acknowledged with
 * GoodCRC, then answered with Accept and, after the supply's transition, PS_RDY; a
 * request that does not fit a PDO gets Reject. Every message it sends waits for a
 * GoodCRC (tReceive) and is retried twice. A PPS contract not refreshed within 15 s
 * ends in a hard reset, as tPPSTimeout asks. A hard reset (sent or received) drops
 * the contract to vSafe5V and starts over with the capabilities.
 */
#pragma once

#include <sim_peripherals.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace corvid_sim {

class PdSource : public UcpdPartner {
public:
    /** Type-C Rp levels as the sink's PHY reads them. */
    enum class CurrentLevel : uint8_t { Default = 1, Current1500 = 2, Current3000 = 3 };

    /** A fixed supply PDO. */
    static uint32_t fixed_pdo(uint32_t millivolts, uint32_t milliamps);
    /** An SPR PPS APDO. */
    static uint32_t pps_apdo(uint32_t min_millivolts, uint32_t max_millivolts, uint32_t milliamps);

    struct Contract {
        bool explicit_contract = false; /**< PS_RDY was sent for a request */
        uint32_t millivolts = 5000;
        uint32_t milliamps = 0;
        uint8_t pdo_id = 0;
        bool pps = false;
    };

    struct Stats {
        uint64_t capabilities_sent = 0;
        uint64_t requests = 0;
        uint64_t accepts = 0;
        uint64_t rejects = 0;
        uint64_t ps_rdys = 0;
        uint64_t hard_resets_received = 0;
        uint64_t hard_resets_sent = 0;
        uint64_t not_supported_received = 0;
        uint64_t sink_caps_received = 0;
        uint64_t retries = 0;
    };

    PdSource();

    /** Plug in on `line` (1 or 2) with these PDOs (at most 7). */
    void attach(const std::vector<uint32_t>& pdos, uint8_t line = 1, CurrentLevel level = CurrentLevel::Current3000);
    void detach();
    /** The source signals a hard reset. */
    void send_hard_reset();
    /** Answer GetSinkCap-style probes: ask the sink for its capabilities. */
    void request_sink_capabilities();

    bool attached() const { return line_ != 0; }
    const Contract& contract() const { return contract_; }
    const Stats& stats() const { return stats_; }
    /** Readable lines of what went over the wire, in order ("src Source_Capabilities", "snk Request ..."). */
    const std::vector<std::string>& trace() const { return trace_; }

    void reset();

    /* Wiring. */
    uint8_t cc_state(uint8_t line) const override;
    void pd_received(uint8_t line, const std::vector<uint8_t>& message) override;
    void pd_hard_reset_received(uint8_t line) override;

private:
    void start_over(uint64_t delay_ns);
    void send_capabilities();
    void send_control(uint8_t type);
    void send(const std::vector<uint8_t>& message, bool retry_caps);
    void transmit_attempt(uint64_t generation, unsigned attempt);
    void goodcrc(uint8_t message_id);
    void handle_request(uint32_t object);
    void arm_pps_timeout();

    std::vector<uint32_t> pdos_;
    uint8_t line_ = 0;
    CurrentLevel level_ = CurrentLevel::Current3000;
    uint8_t tx_id_ = 0;
    std::vector<uint8_t> pending_;
    bool pending_caps_ = false;
    uint64_t tx_generation_ = 0;
    uint64_t session_ = 0;
    int last_rx_id_ = -1;
    Contract contract_;
    Stats stats_;
    std::vector<std::string> trace_;
    uint64_t last_request_ns_ = 0;
    std::function<void()> on_acked_; /**< what follows once the pending message is acknowledged */
};

} // namespace corvid_sim
