/**
 * @file si917_bootloader.h
 * A behavioural model of the SiWx917 co-processor's UART boot loader, wired to
 * USART2 and to the co-processor's reset and boot-strap pins. Host only.
 *
 * Reset with the strap low starts the boot loader: it wakes on the first character,
 * asks for the "U" that syncs it, shows its menu, changes its baud rate on request
 * (it answers the host's first "U" at the new rate with a "U" of its own, which the
 * host measures), takes the image type and slot, receives the image with Kermit as a
 * real receiver does (its own 22-byte Send-Init reply, extended packets, verified
 * block checks, NAKs for damaged packets, re-ACKs for repeated ones), and after an
 * installation time reports "Upgradation Successful" or "Upgradation Failed". The
 * installed images are kept per slot kind across device boots, like the
 * co-processor's own flash. Reset with the strap high starts the firmware, which is
 * silent on the link.
 *
 * One model per simulated board at a time. Configure it from the harness.
 */
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace corvid_sim {

enum class Si917Slot {
    Network,     /**< the network processor's (wireless) image, menu "B" */
    Application, /**< the application processor's (M4) image, menu "4" */
};

struct Si917Image {
    std::vector<uint8_t> data;
    std::string file_name;    /**< as the Kermit File-Header announced it */
    unsigned slot_number = 0; /**< the slot chosen in the menu */
    unsigned installs = 0;    /**< how many times this kind was installed */
};

/** Switches for tests and users; change them between attempts or at any time. */
struct Si917BootloaderConfig {
    /** Never says anything (still listens). */
    bool silent = false;
    /** Talks at a rate 40 % off its own, so the host hears garbage. */
    bool garbled = false;
    /** Extra pause before each reply of the menu, in ms. */
    uint32_t reply_delay_ms = 0;
    /** Pause in the middle of each menu text, in ms (a loader that prints in pieces). */
    uint32_t mid_reply_pause_ms = 0;
    /** Answer this data packet (1 = the first D packet) with a NAK; 0 = never. */
    unsigned nak_data_packet = 0;
    /** From this data packet on, answer nothing (a loader that hangs); 0 = never. */
    unsigned hang_at_data_packet = 0;
    /** Report "Upgradation Failed" after the installation time. */
    bool install_fails = false;
    /** How long the installation takes after the transfer, in ms. */
    uint32_t install_ms = 1500;
    /** Acknowledge a baud-rate choice but keep talking at the old rate. */
    bool baud_change_ignored = false;
    /** Above this rate the line corrupts every 500th character the loader receives
     * (0: every rate is clean). */
    uint32_t max_clean_baud = 0;
    /** The first N boot-loader sessions end with "Upgradation Failed". */
    unsigned fail_first_attempts = 0;
    /** Pause before the answer to each Kermit packet, in microseconds. */
    uint32_t ack_delay_us = 100;
};

/** A character the loader's UART took, with the rate it listened at. */
struct Si917Received {
    uint8_t byte;
    uint32_t baud;
    bool frame_error;
};

class Si917Bootloader {
public:
    explicit Si917Bootloader(Si917BootloaderConfig config = {});
    ~Si917Bootloader();
    Si917Bootloader(const Si917Bootloader&) = delete;
    Si917Bootloader& operator=(const Si917Bootloader&) = delete;

    Si917BootloaderConfig& config();

    /** The image last installed into a slot kind, if any. */
    const Si917Image* image(Si917Slot slot) const;
    /** Forget both images (a blank co-processor). */
    void erase_images();
    /** Images as files "network.rps" and "application.rps" in `directory`. */
    void save_images(const std::filesystem::path& directory) const;
    void load_images(const std::filesystem::path& directory);

    /** Boot-loader sessions entered (resets with the strap low) since construction. */
    unsigned sessions() const;
    /** Installations reported, successful or not. */
    unsigned install_reports() const;
    bool in_bootloader() const;
    /** The loader's current line rate. */
    uint32_t baud() const;
    /** Everything the loader's UART took in the current (or last) session, in order. */
    const std::vector<Si917Received>& received() const;
    /** The Kermit packet types of the current (or last) session, in order ("SFDDZB"). */
    const std::string& kermit_packets() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace corvid_sim
