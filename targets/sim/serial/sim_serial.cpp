#include "sim_serial.h"

#include <algorithm>

namespace corvid_sim {

void serial_ports_reset();
void serial_port_receive(TarnHalSerialId id, SerialChar c);

SimSerial& serial() {
    static SimSerial* instance = [] {
        auto* s = new SimSerial();
        for(unsigned id = 0; id < TarnHalSerialIdMax; id++) {
            s->from_peer((TarnHalSerialId)id).set_receiver([id](SerialChar c) {
                serial_port_receive((TarnHalSerialId)id, c);
            });
        }
        return s;
    }();
    return *instance;
}

SerialLine& SimSerial::to_peer(TarnHalSerialId port) {
    return to_peer_[port];
}

SerialLine& SimSerial::from_peer(TarnHalSerialId port) {
    return from_peer_[port];
}

void SimSerial::set_console_timed(bool timed) {
    console_timed_ = timed;
}

void SimSerial::add_power_on_listener(void* owner, std::function<void()> listener) {
    power_on_.emplace_back(owner, std::move(listener));
}

void SimSerial::remove_power_on_listener(void* owner) {
    std::erase_if(power_on_, [owner](const auto& entry) { return entry.first == owner; });
}

void SimSerial::reset() {
    for(auto& line : to_peer_) line.reset();
    for(auto& line : from_peer_) line.reset();
    serial_ports_reset();
    for(auto& entry : power_on_) entry.second();
}

SerialPeerUart::SerialPeerUart(TarnHalSerialId port) : port_(port) {
    set_baud(baud_);
}

SerialPeerUart::~SerialPeerUart() {
    SerialLine& line = serial().to_peer(port_);
    line.set_receiver_enabled(false);
    line.set_receiver(nullptr);
}

void SerialPeerUart::set_baud(double baud) {
    baud_ = baud;
    serial().to_peer(port_).set_receiver_rate(baud);
}

void SerialPeerUart::transmit(const uint8_t* data, size_t size) {
    SerialLine& line = serial().from_peer(port_);
    for(size_t i = 0; i < size; i++) line.send(data[i], baud_, SerialFormat{});
}

void SerialPeerUart::transmit(const std::string& text) {
    transmit(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

void SerialPeerUart::on_receive(std::function<void(SerialChar)> callback) {
    serial().to_peer(port_).set_receiver(std::move(callback));
}

void SerialPeerUart::set_listening(bool listening) {
    serial().to_peer(port_).set_receiver_enabled(listening);
}

uint64_t SerialPeerUart::idle_at() const {
    return serial().from_peer(port_).idle_at();
}

} // namespace corvid_sim
