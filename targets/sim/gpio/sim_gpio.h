/**
 * @file sim_gpio.h
 * The simulated board's pins: ports A..J held in memory (mode, pull, output latch,
 * the level outside devices drive), with the external-interrupt lines. Host only.
 *
 * Device models watch the pins the system drives (a listener per pin) and drive the
 * pins the system reads; a driven edge raises the pin number's external interrupt
 * when the system configured that edge and unmasked the line.
 */
#pragma once

#include <tarn_hal/tarn_hal_gpio.h>

#include <functional>
#include <optional>

namespace corvid_sim {

/** A pin by port letter ('A'..'J') and number (0..15). */
struct PinId {
    char port;
    unsigned number;
};

PinId pin_id(const GpioPin& pin);

/** What the system does with a pin, as an outside device sees it. */
struct PinOutput {
    bool driven; /**< an output mode: the latch drives the line */
    bool level;  /**< the latch when driven */
};

class SimGpio {
public:
    /** The mode the system configured (analog after reset). */
    GpioMode mode(PinId pin) const;
    PinOutput output(PinId pin) const;
    /** The level the line has: the latch when driven, else an outside device's level,
     * else the pull (high without one: the board's devices pull their inputs up). */
    bool level(PinId pin) const;

    /** Called whenever the system changes the pin's mode or latch (from inside the
     * simulated system, in a host-allocation scope: schedule model events, do not
     * call the kernel). */
    void set_listener(PinId pin, std::function<void(PinOutput)> listener);

    /** An outside device drives the line (nullopt: lets go). Raises the external
     * interrupt on a configured, unmasked edge. */
    void drive(PinId pin, std::optional<bool> level);

    /** Power-on state of every pin (listeners stay: the devices stay wired). */
    void reset();

    /* Used by the facade. */
    struct Pin {
        GpioMode mode = GpioModeAnalog;
        GpioPull pull = GpioPullNo;
        bool latch = false;
        std::optional<bool> outside;
        std::function<void(PinOutput)> listener;
    };
    Pin& pin(PinId id);
    void notify(PinId id);

    struct Line {
        unsigned port = 0;
        bool rising = false;
        bool falling = false;
        bool unmasked = false;
        bool pending_rising = false;
        bool pending_falling = false;
        GpioExtiCallback callback = nullptr;
        void* context = nullptr;
    };
    Line& line(unsigned number);

private:
    Pin pins_[10][16];
    Line lines_[16];
};

/** The board's pins. */
SimGpio& gpio();

} // namespace corvid_sim
