// corvid-kermit against real Kermit receivers: G-Kermit over two pipes and
// C-Kermit over a pseudo-terminal. The receiver, not our own code, judges
// whether the file arrived byte for byte.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

constexpr auto kProcessLimit = std::chrono::seconds(60);

bool on_path(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    while(start <= dirs.size()) {
        const size_t end = std::min(dirs.find(':', start), dirs.size());
        const fs::path candidate = fs::path(dirs.substr(start, end - start)) / program;
        if(access(candidate.c_str(), X_OK) == 0) return true;
        start = end + 1;
    }
    return false;
}

// A fresh folder removed at the end of the test.
class TempDir {
public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "corvid-kermit-XXXXXX").string();
        path_ = mkdtemp(pattern.data());
    }
    ~TempDir() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// Starts `argv` in `cwd` with the given descriptors as its standard streams.
pid_t spawn(const std::vector<std::string>& argv, const fs::path& cwd, int in, int out, int err) {
    const pid_t pid = fork();
    if(pid != 0) return pid;
    if(chdir(cwd.c_str()) != 0) _exit(126);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    for(int fd = 3; fd < 1024; fd++) close(fd);
    std::vector<char*> args;
    for(const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
}

// Exit status of `pid` (128 + the signal that ended it), or -1 after killing it
// when it outlives the deadline.
int wait_until(pid_t pid, Clock::time_point deadline) {
    int status = 0;
    while(waitpid(pid, &status, WNOHANG) == 0) {
        if(Clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

Bytes read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void write_file(const fs::path& path, const Bytes& data) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

std::string text_of(const fs::path& path) {
    const Bytes b = read_file(path);
    return std::string(b.begin(), b.end());
}

struct FileCase {
    const char* name;
    Bytes (*make)();
};

const FileCase kFiles[] = {
    {"Empty", [] { return Bytes{}; }},
    {"ControlBytes",
        [] {
            Bytes b;
            for(int i = 0; i < 32; i++) b.push_back(static_cast<uint8_t>(i));
            b.push_back(127);
            for(int i = 128; i < 160; i++) b.push_back(static_cast<uint8_t>(i));
            b.push_back(255);
            b.push_back('#');
            return b;
        }},
    // Both receivers announce an extended maximum of 3999 or 4000: 1999 bytes per packet.
    {"OnePacket",
        [] {
            Bytes b(1999);
            std::mt19937 generator(1999);
            for(auto& x : b) x = static_cast<uint8_t>(generator());
            return b;
        }},
    {"OneMebibyteRandom",
        [] {
            Bytes b(1024 * 1024);
            std::mt19937 generator(20240521);
            for(auto& x : b) x = static_cast<uint8_t>(generator());
            return b;
        }},
};

enum class Receiver { GKermit, CKermit };

class CorvidKermitInterop : public ::testing::TestWithParam<std::tuple<Receiver, FileCase>> {
protected:
    void SetUp() override {
        const char* program = receiver() == Receiver::GKermit ? "gkermit" : "kermit";
        if(!on_path(program)) GTEST_SKIP() << program << " is not installed";
        fs::create_directory(dir.path() / "received");
        source = dir.path() / "image.rps";
        expected = std::get<1>(GetParam()).make();
        write_file(source, expected);
    }

    Receiver receiver() const { return std::get<0>(GetParam()); }

    std::vector<std::string> sender_argv() const {
        return {CORVID_KERMIT_PATH, "send", source.string(), "--timeout", "10"};
    }

    // The one file the receiver stored, whatever case it chose for the name.
    void expect_received() {
        std::vector<fs::path> files;
        for(const auto& entry : fs::directory_iterator(dir.path() / "received")) files.push_back(entry.path());
        ASSERT_EQ(files.size(), 1u);
        EXPECT_EQ(files[0].filename().string() == "firmwa.rps" || files[0].filename().string() == "FIRMWA.RPS", true)
            << files[0];
        const Bytes received = read_file(files[0]);
        EXPECT_EQ(received.size(), expected.size());
        EXPECT_TRUE(received == expected) << "contents differ";
    }

    TempDir dir;
    fs::path source;
    Bytes expected;
};

TEST_P(CorvidKermitInterop, ReceiverGetsTheFileByteForByte) {
    const int sender_log = open((dir.path() / "sender.log").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    const int receiver_log = open((dir.path() / "receiver.log").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    const int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
    ASSERT_GE(sender_log, 0);
    ASSERT_GE(receiver_log, 0);
    const auto deadline = Clock::now() + kProcessLimit;
    int receiver_status = -1;
    int sender_status = -1;

    if(receiver() == Receiver::GKermit) {
        int to_receiver[2];
        int to_sender[2];
        ASSERT_EQ(pipe2(to_receiver, O_CLOEXEC), 0);
        ASSERT_EQ(pipe2(to_sender, O_CLOEXEC), 0);
        const pid_t receiver_pid =
            spawn({"gkermit", "-q", "-r", "-i"}, dir.path() / "received", to_receiver[0], to_sender[1], receiver_log);
        const pid_t sender_pid = spawn(sender_argv(), dir.path(), to_sender[0], to_receiver[1], sender_log);
        for(int fd : {to_receiver[0], to_receiver[1], to_sender[1]}) close(fd);
        // G-Kermit writes a last CR LF after the transfer, when the sender has
        // already left: the test keeps the pipe's reading end so that it can.
        sender_status = wait_until(sender_pid, deadline);
        receiver_status = wait_until(receiver_pid, deadline);
        close(to_sender[0]);
    } else {
        // C-Kermit drives a terminal line itself (-l): give it the slave side of a
        // raw pty and connect the sender to the master side.
        const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(master, 0);
        ASSERT_EQ(grantpt(master), 0);
        ASSERT_EQ(unlockpt(master), 0);
        const std::string slave_name = ptsname(master);
        const int slave = open(slave_name.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(slave, 0);
        termios raw{};
        ASSERT_EQ(tcgetattr(slave, &raw), 0);
        cfmakeraw(&raw);
        ASSERT_EQ(tcsetattr(slave, TCSANOW, &raw), 0);
        const pid_t receiver_pid = spawn({"kermit", "-Y", "-q", "-i", "-l", slave_name, "-r"}, dir.path() / "received",
            null_fd, receiver_log, receiver_log);
        const pid_t sender_pid = spawn(sender_argv(), dir.path(), master, master, sender_log);
        sender_status = wait_until(sender_pid, deadline);
        receiver_status = wait_until(receiver_pid, deadline);
        close(slave);
        close(master);
    }
    for(int fd : {sender_log, receiver_log, null_fd}) close(fd);

    EXPECT_EQ(sender_status, 0) << text_of(dir.path() / "sender.log");
    EXPECT_EQ(receiver_status, 0) << text_of(dir.path() / "receiver.log");
    expect_received();
}

INSTANTIATE_TEST_SUITE_P(Receivers, CorvidKermitInterop,
    ::testing::Combine(::testing::Values(Receiver::GKermit, Receiver::CKermit), ::testing::ValuesIn(kFiles)),
    [](const auto& info) {
        return std::string(std::get<0>(info.param) == Receiver::GKermit ? "GKermit" : "CKermit") + "_" +
               std::get<1>(info.param).name;
    });

// The command's own contract: usage, a missing file, a receiver that never answers.
TEST(CorvidKermitCommand, ReportsUsageAndFailures) {
    TempDir dir;
    write_file(dir.path() / "image.rps", Bytes(10, 0x42));
    int silent_line[2];
    ASSERT_EQ(pipe2(silent_line, O_CLOEXEC), 0);
    const int sink = open((dir.path() / "out").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int status;
        const char* output; // text expected on standard error or output
    };
    const std::vector<Case> cases = {
        {"help", {"--help"}, 0, "send"},
        {"no command", {}, 2, ""},
        {"missing file", {"send", (dir.path() / "absent").string()}, 2, "cannot open"},
        {"silent receiver", {"send", (dir.path() / "image.rps").string(), "--timeout", "1"}, 1, "peer silent"},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(ftruncate(sink, 0), 0);
        std::vector<std::string> argv = {CORVID_KERMIT_PATH};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const pid_t pid = spawn(argv, dir.path(), silent_line[0], sink, sink);
        EXPECT_EQ(wait_until(pid, Clock::now() + std::chrono::seconds(20)), c.status);
        EXPECT_NE(text_of(dir.path() / "out").find(c.output), std::string::npos) << text_of(dir.path() / "out");
    }
    close(silent_line[0]);
    close(silent_line[1]);
    close(sink);
}

} // namespace
