// corvid-kermit: sends a file with the device's own Kermit sender over standard
// output, reading the receiver's answers from standard input, so the sender can
// be tried against any Kermit receiver (a serial line, a pipe, a pty).
//
// The sender runs as system code on the simulated device (its memory on the
// system heap, its log through the system's log), driven by the host's I/O.

#include "kermit_session.h"

#include <CLI/CLI.hpp>

#include <corvid_sim/device.h>
#include <sim_kernel.h>
#include <tarn/tarn.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

long receive_stdin(uint8_t* buffer, size_t capacity, std::chrono::milliseconds timeout) {
    pollfd fd = {STDIN_FILENO, POLLIN, 0};
    for(;;) {
        const int ready = poll(&fd, 1, static_cast<int>(timeout.count()));
        if(ready < 0 && errno == EINTR) continue;
        if(ready < 0) return -1;
        if(ready == 0) return 0;
        const ssize_t count = read(STDIN_FILENO, buffer, capacity);
        if(count < 0 && errno == EINTR) continue;
        return count > 0 ? count : -1;
    }
}

int32_t send_stdout(const uint8_t* buffer, size_t length) {
    size_t written = 0;
    while(written < length) {
        const ssize_t count = write(STDOUT_FILENO, buffer + written, length - written);
        if(count < 0 && errno == EINTR) continue;
        if(count <= 0) break;
        written += static_cast<size_t>(count);
    }
    return static_cast<int32_t>(written);
}

void log_to_stderr(const uint8_t* data, size_t size, void*) {
    std::fwrite(data, 1, size, stderr);
}

int send_file(const std::string& path, unsigned silence_seconds, bool verbose) {
    // Plain descriptors: nothing on the host side allocates while the device runs.
    const int file = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if(file < 0) {
        std::fprintf(stderr, "corvid-kermit: cannot open %s: %s\n", path.c_str(), std::strerror(errno));
        return kExitUsage;
    }
    // A vanished receiver must end the transfer with an error, not kill us silently.
    std::signal(SIGPIPE, SIG_IGN);

    corvid_kermit::SessionIo io;
    io.read_file = [file](uint8_t* buffer, size_t length) -> int32_t {
        for(;;) {
            const ssize_t count = read(file, buffer, length);
            if(count < 0 && errno == EINTR) continue;
            return count < 0 ? -1 : static_cast<int32_t>(count);
        }
    };
    io.send = send_stdout;
    io.receive = receive_stdin;

    corvid_kermit::SessionResult result;
    bool finished = false;
    corvid_sim::DeviceOptions options;
    options.image = [&] {
        tarn_init();
        if(verbose) {
            tarn_log_set_level(TarnLogLevelTrace);
            tarn_log_add_handler({log_to_stderr, nullptr});
        } else {
            tarn_log_set_level(TarnLogLevelNone);
        }
        const corvid_kermit::SessionResult session =
            corvid_kermit::run_session(io, std::chrono::seconds(silence_seconds), 2);
        sim::HostAllocScope host;
        result = session;
        finished = true;
    };
    {
        corvid_sim::Device device(options);
        device.boot();
        device.run_until([&finished] { return finished; }, UINT64_MAX);
        if(device.crash()) {
            std::fprintf(stderr, "corvid-kermit: the sender stopped: %s\n", device.crash()->message.c_str());
            close(file);
            return kExitFailed;
        }
    }
    close(file);
    // What the receiver said after the final ACK (a boot loader's install report).
    if(!result.trailing.empty()) {
        std::fwrite(result.trailing.data(), 1, result.trailing.size(), stderr);
    }
    if(!finished || result.outcome != corvid_kermit::SessionOutcome::Done) {
        std::fprintf(stderr, "corvid-kermit: %s\n",
            finished ? corvid_kermit::session_outcome_text(result.outcome) : "transfer did not finish");
        return kExitFailed;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    CLI::App app{"Kermit file sender of the Corvid updater, for trials against any receiver.\n"
                 "Packets go to standard output and the receiver's answers are read from\n"
                 "standard input; put a serial line into raw mode (stty raw) first.\n"
                 "Exit status: 0 sent, 1 transfer failed, 2 bad usage or unreadable file."};
    app.require_subcommand(1);

    std::string path;
    unsigned silence_seconds = 10;
    bool verbose = false;
    CLI::App* send = app.add_subcommand("send", "send FILE, announced as FIRMWA.RPS like on the device");
    send->add_option("FILE", path, "file to send")->required();
    send->add_option("--timeout", silence_seconds, "seconds of receiver silence before giving up")
        ->capture_default_str()
        ->check(CLI::Range(1u, 3600u));
    send->add_flag("-v,--verbose", verbose, "print the sender's log lines on standard error");

    try {
        app.parse(argc, argv);
    } catch(const CLI::ParseError& error) {
        const int code = app.exit(error);
        return code == 0 ? 0 : kExitUsage;
    }
    return send_file(path, silence_seconds, verbose);
}
