/*
 * The log port of the simulated board: the log's output handler transmits on
 * the chosen port, whose bytes the board keeps (USART6 is the console).
 */
#include <tarn_hal/tarn_hal_serial_control.h>

#include <corvid_sim/board.h>
#include <tarn/core/check.h>
#include <tarn/core/log.h>

namespace {

struct LogPort {
    bool initialised;
    TarnHalSerialId serial_id; // TarnHalSerialIdMax: no log port
    uint32_t baud_rate;
};

LogPort log_port;

void log_port_callback(const uint8_t* data, size_t size, void* context) {
    LogPort* port = static_cast<LogPort*>(context);
    corvid_sim::board().serial_transmit(port->serial_id, data, size);
}

} // namespace

extern "C" void tarn_hal_serial_control_init(void) {
    tarn_check(!log_port.initialised);
    log_port.initialised = true;
    log_port.serial_id = TarnHalSerialIdMax;
    log_port.baud_rate = 0;
}

extern "C" void tarn_hal_serial_control_set_logging_config(
    TarnHalSerialId serial_id,
    uint32_t baud_rate) {
    tarn_check(serial_id <= TarnHalSerialIdMax);
    tarn_check(baud_rate >= 9600 && baud_rate <= 4000000);
    if(!log_port.initialised) return;

    TarnLogHandler handler = {log_port_callback, &log_port};
    if(log_port.serial_id != TarnHalSerialIdMax) tarn_log_remove_handler(handler);
    log_port.serial_id = serial_id;
    log_port.baud_rate = baud_rate;
    if(serial_id != TarnHalSerialIdMax) tarn_log_add_handler(handler);
}

/* Called by the simulator's reset: the control starts uninitialised, like after power-on. */
extern "C" void tarn_hal_serial_control_sim_reset(void) {
    log_port = LogPort{};
}
