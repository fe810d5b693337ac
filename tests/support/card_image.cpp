#include "card_image.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <csignal>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>

namespace corvid::testing {
namespace {

namespace fs = std::filesystem;

constexpr std::chrono::seconds kToolTimeLimit{60};

[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error("card image: " + what);
}

ToolResult run_checked(const std::vector<std::string>& argv) {
    ToolResult result = run_tool(argv);
    if(result.exit_code != 0) {
        fail(argv.front() + " failed (" + std::to_string(result.exit_code) + "): " + result.output + result.errors);
    }
    return result;
}

// A scratch directory that removes itself.
class ScratchDir {
public:
    ScratchDir() {
        std::string pattern = (fs::temp_directory_path() / "corvid-card-XXXXXX").string();
        if(mkdtemp(pattern.data()) == nullptr) fail("mkdtemp: " + std::string(strerror(errno)));
        path_ = pattern;
    }
    ~ScratchDir() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

class Fd {
public:
    Fd(const fs::path& path, int flags) : fd_(::open(path.c_str(), flags, 0644)) {
        if(fd_ < 0) fail("open " + path.string() + ": " + strerror(errno));
    }
    ~Fd() { ::close(fd_); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// Copies `length` bytes between files. Holes of the source are skipped (the file
// system says where they are) and runs of zeros are left out, so images of hundreds
// of MiB stay cheap.
void copy_sparse(const fs::path& from, uint64_t from_offset, const fs::path& to, uint64_t to_offset, uint64_t length) {
    Fd in(from, O_RDONLY);
    Fd out(to, O_WRONLY);
    std::vector<char> buffer(1 << 20);
    std::vector<char> zeros(buffer.size());
    const uint64_t end = from_offset + length;
    uint64_t position = from_offset;
    while(position < end) {
        off_t data = lseek(in.get(), static_cast<off_t>(position), SEEK_DATA);
        if(data < 0) break; // only a hole is left
        if(static_cast<uint64_t>(data) >= end) break;
        off_t hole = lseek(in.get(), data, SEEK_HOLE);
        uint64_t run_end = std::min<uint64_t>(hole < 0 ? end : static_cast<uint64_t>(hole), end);
        for(position = static_cast<uint64_t>(data); position < run_end;) {
            const size_t chunk = static_cast<size_t>(std::min<uint64_t>(buffer.size(), run_end - position));
            ssize_t got = pread(in.get(), buffer.data(), chunk, static_cast<off_t>(position));
            if(got <= 0) fail("read " + from.string() + ": " + strerror(errno));
            if(memcmp(buffer.data(), zeros.data(), static_cast<size_t>(got)) != 0) {
                const off_t target = static_cast<off_t>(to_offset + (position - from_offset));
                if(pwrite(out.get(), buffer.data(), static_cast<size_t>(got), target) != got) {
                    fail("write " + to.string() + ": " + strerror(errno));
                }
            }
            position += static_cast<uint64_t>(got);
        }
    }
}

void truncate_to(const fs::path& path, uint64_t bytes) {
    {
        std::ofstream create(path, std::ios::binary | std::ios::trunc);
        if(!create) fail("cannot create " + path.string());
    }
    fs::resize_file(path, bytes);
}

CardPartition partition_at(const fs::path& image, int partition) {
    auto partitions = card_partitions(image);
    if(partition < 1 || static_cast<size_t>(partition) > partitions.size()) {
        fail("no partition " + std::to_string(partition) + " on " + image.string());
    }
    return partitions[static_cast<size_t>(partition - 1)];
}

// Copies one partition out into its own image file inside `dir`.
fs::path extract_partition(const fs::path& image, int partition, const fs::path& dir) {
    const CardPartition part = partition_at(image, partition);
    const fs::path out = dir / ("part" + std::to_string(partition) + ".img");
    truncate_to(out, part.sectors * kCardSectorSize);
    copy_sparse(image, part.start_sector * kCardSectorSize, out, 0, part.sectors * kCardSectorSize);
    return out;
}

void format_partition_image(
    const fs::path& partition_image, const std::string& label, CardFileSystem file_system = CardFileSystem::Exfat) {
    std::vector<std::string> argv = {file_system == CardFileSystem::Fat ? "mkfs.fat" : "mkfs.exfat"};
    if(!label.empty()) {
        argv.push_back(file_system == CardFileSystem::Fat ? "-n" : "-L");
        argv.push_back(label);
    }
    argv.push_back(partition_image.string());
    run_checked(argv);
}

} // namespace

ToolResult run_tool(const std::vector<std::string>& argv) {
    if(argv.empty()) fail("run_tool without a program");
    int out_fds[2];
    int err_fds[2];
    if(pipe(out_fds) != 0 || pipe(err_fds) != 0) fail("pipe: " + std::string(strerror(errno)));
    pid_t pid = fork();
    if(pid < 0) fail("fork: " + std::string(strerror(errno)));
    if(pid == 0) {
        dup2(out_fds[1], STDOUT_FILENO);
        dup2(err_fds[1], STDERR_FILENO);
        for(int fd : {out_fds[0], out_fds[1], err_fds[0], err_fds[1]}) close(fd);
        int devnull = ::open("/dev/null", O_RDONLY);
        if(devnull >= 0) dup2(devnull, STDIN_FILENO);
        std::vector<char*> args;
        for(const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        // Tools in /usr/sbin are not on every user's PATH.
        const char* old_path = getenv("PATH");
        std::string path = std::string("/usr/sbin:/sbin:") + (old_path ? old_path : "/usr/bin:/bin");
        setenv("PATH", path.c_str(), 1);
        setenv("LC_ALL", "C", 1);
        execvp(args[0], args.data());
        _exit(127);
    }
    close(out_fds[1]);
    close(err_fds[1]);
    ToolResult result;
    // Both pipes are drained together so that neither can fill up and stall the tool.
    pollfd fds[2] = {{out_fds[0], POLLIN, 0}, {err_fds[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.output, &result.errors};
    int open_pipes = 2;
    std::array<char, 65536> buffer;
    // A tool that hangs must not hang the test suite with it.
    const auto deadline = std::chrono::steady_clock::now() + kToolTimeLimit;
    bool timed_out = false;
    while(open_pipes > 0) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if(left.count() <= 0) {
            kill(pid, SIGKILL);
            timed_out = true;
            break;
        }
        if(poll(fds, 2, static_cast<int>(left.count())) < 0) {
            if(errno == EINTR) continue;
            fail("poll: " + std::string(strerror(errno)));
        }
        for(int i = 0; i < 2; ++i) {
            if(fds[i].fd < 0 || fds[i].revents == 0) continue;
            ssize_t got = read(fds[i].fd, buffer.data(), buffer.size());
            if(got > 0) {
                sinks[i]->append(buffer.data(), static_cast<size_t>(got));
            } else {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_pipes;
            }
        }
    }
    for(const pollfd& fd : fds) {
        if(fd.fd >= 0) close(fd.fd);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if(timed_out) result.errors += "\n" + argv.front() + " killed after the time limit";
    return result;
}

void copy_card_image(const fs::path& from, const fs::path& to) {
    truncate_to(to, fs::file_size(from));
    copy_sparse(from, 0, to, 0, fs::file_size(from));
}

void make_blank_card_image(const fs::path& image, uint64_t card_bytes) {
    truncate_to(image, card_bytes);
}

void make_card_image(const fs::path& image, const CardImageOptions& options) {
    const uint64_t card_sectors = options.card_bytes / kCardSectorSize;
    const uint64_t main_start = options.first_sector + options.backup_sectors;
    if(options.card_bytes % kCardSectorSize != 0 || main_start >= card_sectors) {
        fail("card of " + std::to_string(options.card_bytes) + " bytes cannot hold the layout");
    }
    make_blank_card_image(image, options.card_bytes);

    // A fixed disk identifier keeps images byte-for-byte repeatable.
    std::ostringstream script;
    script << "label: dos\nlabel-id: 0x434f5256\n"
           << "start=" << options.first_sector << ", size=" << options.backup_sectors << ", type=7\n"
           << "start=" << main_start << ", type=7\n";
    ScratchDir scratch;
    const fs::path script_file = scratch.path() / "layout.sfdisk";
    {
        std::ofstream out(script_file);
        out << script.str();
    }
    // sfdisk reads its script from stdin; a shell only wires the file in.
    run_checked(
        {"sh", "-c", "sfdisk --no-reread --no-tell-kernel -q \"$0\" < \"$1\"", image.string(), script_file.string()});

    const std::vector<CardPartition> parts = card_partitions(image);
    const bool format[2] = {options.format_backup, options.format_main};
    const std::string labels[2] = {options.backup_label, options.main_label};
    for(int index = 0; index < 2; ++index) {
        if(!format[index]) continue;
        const CardPartition& part = parts.at(static_cast<size_t>(index));
        const fs::path part_image = scratch.path() / ("part" + std::to_string(index + 1) + ".img");
        truncate_to(part_image, part.sectors * kCardSectorSize);
        format_partition_image(
            part_image, labels[index], index == 1 ? options.main_file_system : CardFileSystem::Exfat);
        copy_sparse(part_image, 0, image, part.start_sector * kCardSectorSize, part.sectors * kCardSectorSize);
    }
}

std::vector<CardPartition> card_partitions(const fs::path& image) {
    const ToolResult dump = run_checked({"sfdisk", "-d", image.string()});
    std::vector<CardPartition> parts;
    static const std::regex line(R"(:\s*start=\s*(\d+),\s*size=\s*(\d+),\s*type=([0-9a-fA-F]+))");
    std::istringstream lines(dump.output);
    for(std::string text; std::getline(lines, text);) {
        std::smatch match;
        if(std::regex_search(text, match, line)) {
            parts.push_back({std::stoull(match[1]), std::stoull(match[2]),
                static_cast<unsigned>(std::stoul(match[3], nullptr, 16))});
        }
    }
    return parts;
}

void format_card_partition(const fs::path& image, int partition, const std::string& label) {
    const CardPartition part = partition_at(image, partition);
    ScratchDir scratch;
    const fs::path part_image = scratch.path() / "part.img";
    truncate_to(part_image, part.sectors * kCardSectorSize);
    format_partition_image(part_image, label);
    // The whole partition is rewritten: stale bytes from the old volume must not stay.
    Fd out(image, O_WRONLY);
    const uint64_t offset = part.start_sector * kCardSectorSize;
    std::vector<char> zeros(1 << 20);
    for(uint64_t done = 0; done < part.sectors * kCardSectorSize; done += zeros.size()) {
        const size_t chunk =
            static_cast<size_t>(std::min<uint64_t>(zeros.size(), part.sectors * kCardSectorSize - done));
        if(pwrite(out.get(), zeros.data(), chunk, static_cast<off_t>(offset + done)) != static_cast<ssize_t>(chunk)) {
            fail("clearing partition: " + std::string(strerror(errno)));
        }
    }
    copy_sparse(part_image, 0, image, offset, part.sectors * kCardSectorSize);
}

// "exFAT", "FAT" or "" from the partition's boot sector.
std::string partition_fs(const fs::path& part_image) {
    Fd in(part_image, O_RDONLY);
    unsigned char boot[512] = {};
    if(pread(in.get(), boot, sizeof(boot), 0) != static_cast<ssize_t>(sizeof(boot))) return "";
    if(boot[510] != 0x55 || boot[511] != 0xAA) return "";
    if(memcmp(boot + 3, "EXFAT   ", 8) == 0) return "exFAT";
    if(memcmp(boot + 54, "FAT", 3) == 0 || memcmp(boot + 82, "FAT32", 5) == 0) return "FAT";
    return "";
}

ToolResult fsck_card_partition(const fs::path& image, int partition) {
    ScratchDir scratch;
    const fs::path part_image = extract_partition(image, partition, scratch.path());
    if(partition_fs(part_image) == "FAT") return run_tool({"fsck.fat", "-n", part_image.string()});
    return run_tool({"fsck.exfat", "-n", part_image.string()});
}

// A FAT volume as sleuthkit's fsstat reads it.
CardVolume fat_volume(const fs::path& part_image) {
    const ToolResult stat = run_checked({"fsstat", part_image.string()});
    CardVolume volume;
    static const std::regex type_line(R"(^File System Type: (FAT\d+)\s*$)");
    static const std::regex label_line(R"(^Volume Label \(Root Directory\): ?(.*?)\s*$)");
    static const std::regex cluster_size_line(R"(^Cluster Size: (\d+)\s*$)");
    static const std::regex cluster_area_line(R"(^\*\* Cluster Area: (\d+) - \d+\s*$)");
    static const std::regex cluster_range_line(R"(^Total Cluster Range: (\d+) - (\d+)\s*$)");
    std::istringstream lines(stat.output);
    for(std::string text; std::getline(lines, text);) {
        std::smatch match;
        if(std::regex_match(text, match, type_line)) volume.type = match[1];
        if(std::regex_match(text, match, label_line)) volume.label = match[1];
        if(std::regex_match(text, match, cluster_size_line)) volume.cluster_size = std::stoull(match[1]);
        if(std::regex_match(text, match, cluster_area_line)) volume.heap_start_sector = std::stoull(match[1]);
        if(std::regex_match(text, match, cluster_range_line)) {
            volume.cluster_count = std::stoull(match[2]) - std::stoull(match[1]) + 1;
        }
    }
    return volume;
}

CardVolume card_volume(const fs::path& image, int partition) {
    // sleuthkit's fsstat does not finish on an exFAT volume without a label, so the
    // volume is read by exfatprogs' dump.exfat on a copy of the partition.
    ScratchDir scratch;
    const fs::path part_image = extract_partition(image, partition, scratch.path());
    CardVolume volume;
    const std::string type = partition_fs(part_image);
    if(type == "FAT") return fat_volume(part_image);
    if(type != "exFAT") return volume;
    const ToolResult dump = run_checked({"dump.exfat", part_image.string()});
    volume.type = "exFAT";
    static const std::regex label_line(R"(^Volume label:\s*(.*?)\s*$)");
    static const std::regex cluster_size_line(R"(^Cluster size:\s*(\d+)\s*$)");
    static const std::regex clusters_line(R"(^Cluster Count:\s*(\d+)\s*$)");
    static const std::regex free_line(R"(^Free Clusters:\s*(\d+)\s*$)");
    static const std::regex heap_line(R"(^Cluster Heap Offset \(sector offset\):\s*(\d+)\s*$)");
    std::istringstream lines(dump.output);
    for(std::string text; std::getline(lines, text);) {
        std::smatch match;
        if(std::regex_match(text, match, label_line)) volume.label = match[1];
        if(std::regex_match(text, match, cluster_size_line)) volume.cluster_size = std::stoull(match[1]);
        if(std::regex_match(text, match, clusters_line)) volume.cluster_count = std::stoull(match[1]);
        if(std::regex_match(text, match, free_line)) volume.free_clusters = std::stoull(match[1]);
        if(std::regex_match(text, match, heap_line)) volume.heap_start_sector = std::stoull(match[1]);
    }
    return volume;
}

std::map<std::string, std::string> card_list(const fs::path& image, int partition) {
    const CardPartition part = partition_at(image, partition);
    const ToolResult listing =
        run_checked({"fls", "-r", "-p", "-o", std::to_string(part.start_sector), image.string()});
    // Lines look like "r/r 1234:\tdir/name" or "d/d 1235:\tdir"; deleted entries carry
    // a "*" and the file system's own metadata a "$" name or a "v/v" type.
    static const std::regex entry(R"(^([a-z-])/([a-z-])\s+(\*\s+)?([0-9-]+):\s+(.*)$)");
    std::map<std::string, std::string> files;
    std::istringstream lines(listing.output);
    for(std::string text; std::getline(lines, text);) {
        std::smatch match;
        if(!std::regex_match(text, match, entry)) continue;
        if(match[3].matched) continue; // deleted
        std::string name = match[5];
        if(name.find('$') != std::string::npos || name.find("(Volume Label Entry)") != std::string::npos) {
            continue;
        }
        if(match[1] == "d") name += "/";
        files[name] = match[4];
    }
    return files;
}

std::string card_read_file(const fs::path& image, int partition, const std::string& path) {
    const auto files = card_list(image, partition);
    std::string key = path;
    while(!key.empty() && key.front() == '/') key.erase(key.begin());
    auto found = files.find(key);
    if(found == files.end()) fail("no file " + path + " on partition " + std::to_string(partition));
    const CardPartition part = partition_at(image, partition);
    const ToolResult content =
        run_checked({"icat", "-o", std::to_string(part.start_sector), image.string(), found->second});
    return content.output;
}

LoopMount::LoopMount(const fs::path& image, const fs::path& dir) : dir_(dir) {
    mount(image, 0, 0);
}

LoopMount::LoopMount(const fs::path& image, int partition, const fs::path& dir) : dir_(dir) {
    const CardPartition part = partition_at(image, partition);
    mount(image, part.start_sector * kCardSectorSize, part.sectors * kCardSectorSize);
}

LoopMount::~LoopMount() {
    unmount();
}

bool LoopMount::available() {
    return geteuid() == 0;
}

void LoopMount::mount(const fs::path& image, uint64_t offset, uint64_t size) {
    std::vector<std::string> argv = {"losetup", "-f", "--show"};
    if(size != 0) {
        argv.insert(argv.end(), {"-o", std::to_string(offset), "--sizelimit", std::to_string(size)});
    }
    argv.push_back(image.string());
    const ToolResult loop = run_tool(argv);
    if(loop.exit_code != 0) {
        error_ = "losetup: " + loop.output + loop.errors;
        return;
    }
    device_ = loop.output.substr(0, loop.output.find('\n'));
    const ToolResult mounted = run_tool({"timeout", "20", "mount.exfat-fuse", device_, dir_.string()});
    if(mounted.exit_code != 0) {
        error_ = "mount.exfat-fuse: " + mounted.output + mounted.errors;
        return;
    }
    mounted_ = true;
}

void LoopMount::unmount() {
    if(mounted_) {
        if(run_tool({"fusermount", "-u", dir_.string()}).exit_code != 0) run_tool({"umount", dir_.string()});
        mounted_ = false;
    }
    if(!device_.empty()) {
        run_tool({"losetup", "-d", device_});
        device_.clear();
    }
}

} // namespace corvid::testing
