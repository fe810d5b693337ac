#include "power_sweep.h"

#include "corvid_sim_cli.h"
#include "update_watch.h"

#include <card_files.h>
#include <card_session.h>
#include <power_cut.h>
#include <sim_flash.h>
#include <update_task.h>

#include <CLI/CLI.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>

namespace corvid_sim_cli {

namespace fs = std::filesystem;

namespace {

constexpr const char* kResultsMagic = "# corvid-sim sweep results 1";

struct SweepError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct SweepSettings {
    std::string card;
    std::string flash;
    std::string coproc_dir;
    std::string usb = "none";
    double time_limit_seconds = 600;
    std::string work = "sweep-work";
    std::string cut = "during";
    std::string writes = "all";
    unsigned sample = 0;
    unsigned jobs = 1;
    std::string shard;
    std::string results;
    std::string fsck = "fsck.exfat";
    bool keep = false;
    bool no_progress = false;
    std::string one_case; // internal: "POINT:MODE", run by a child process
};

// One write of the reference run.
struct Point {
    uint64_t number = 0;
    sim::WriteKind kind = sim::WriteKind::SdSector;
    uint64_t where = 0;
    unsigned stage = 0;
    unsigned stage_progress = 0;
};

struct Case {
    uint64_t point = 0;
    sim::CutMode mode = sim::CutMode::During;
};

// One line of a results file: a case and what its re-run left.
struct Record {
    uint64_t point = 0;
    std::string mode;
    std::string kind;
    uint64_t where = 0;
    unsigned stage = 0;
    unsigned stage_progress = 0;
    std::string rerun; // "ok" or the exit status and summary
    std::string flash; // "ok" or what differs
    std::string coproc;
    std::string card;
    std::string fsck;    // "clean" or fsck's findings
    std::string verdict; // "held", "held, fsck findings", "NOT HELD", "not reached"
};

std::string clean_field(std::string text) {
    for(char& c : text) {
        if(c == '\t' || c == '\n' || c == '\r') c = ' ';
    }
    return text;
}

std::string to_line(const Record& r) {
    std::ostringstream line;
    line << r.point << '\t' << r.mode << '\t' << r.kind << '\t' << r.where << '\t' << r.stage << '\t'
         << r.stage_progress << '\t' << clean_field(r.rerun) << '\t' << clean_field(r.flash) << '\t'
         << clean_field(r.coproc) << '\t' << clean_field(r.card) << '\t' << clean_field(r.fsck) << '\t'
         << clean_field(r.verdict);
    return line.str();
}

Record from_line(const std::string& line) {
    std::vector<std::string> fields;
    size_t start = 0;
    while(true) {
        const size_t tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if(tab == std::string::npos) break;
        start = tab + 1;
    }
    if(fields.size() != 12) throw SweepError("not a result line: " + line);
    Record r;
    try {
        r.point = std::stoull(fields[0]);
        r.where = std::stoull(fields[3]);
        r.stage = static_cast<unsigned>(std::stoul(fields[4]));
        r.stage_progress = static_cast<unsigned>(std::stoul(fields[5]));
    } catch(const std::exception&) {
        throw SweepError("not a result line: " + line);
    }
    r.mode = fields[1];
    r.kind = fields[2];
    r.rerun = fields[6];
    r.flash = fields[7];
    r.coproc = fields[8];
    r.card = fields[9];
    r.fsck = fields[10];
    r.verdict = fields[11];
    return r;
}

std::string stage_text(unsigned stage) {
    if(stage >= UpdateTaskStageMAX) return std::to_string(stage);
    return std::to_string(stage) + " " + update_task_stage_descr[stage];
}

/* Files. */

std::vector<uint8_t> read_bytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if(!in) throw SweepError("cannot read " + file.string());
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void write_text(const fs::path& file, const std::string& text) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
    if(!out) throw SweepError("cannot write " + file.string());
}

// Copies `length` bytes from `offset` of one file into a new file, keeping holes
// (card images are mostly holes).
void copy_sparse(const fs::path& from, uint64_t offset, uint64_t length, const fs::path& to) {
    const int in = ::open(from.c_str(), O_RDONLY);
    if(in < 0) throw SweepError("cannot open " + from.string() + ": " + std::strerror(errno));
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if(out < 0) {
        ::close(in);
        throw SweepError("cannot create " + to.string() + ": " + std::strerror(errno));
    }
    std::vector<char> buffer(1 << 20);
    bool ok = ::ftruncate(out, static_cast<off_t>(length)) == 0;
    uint64_t at = 0;
    while(ok && at < length) {
        const off_t data = ::lseek(in, static_cast<off_t>(offset + at), SEEK_DATA);
        if(data < 0) break; // only holes are left
        if(static_cast<uint64_t>(data) >= offset + length) break;
        off_t hole = ::lseek(in, data, SEEK_HOLE);
        const uint64_t end = std::min<uint64_t>(static_cast<uint64_t>(hole), offset + length);
        for(uint64_t pos = static_cast<uint64_t>(data); ok && pos < end;) {
            const size_t chunk = static_cast<size_t>(std::min<uint64_t>(buffer.size(), end - pos));
            ok = ::pread(in, buffer.data(), chunk, static_cast<off_t>(pos)) == static_cast<ssize_t>(chunk) &&
                 ::pwrite(out, buffer.data(), chunk, static_cast<off_t>(pos - offset)) == static_cast<ssize_t>(chunk);
            pos += chunk;
        }
        at = end - offset;
    }
    ::close(in);
    if(::close(out) != 0) ok = false;
    if(!ok) throw SweepError("cannot copy " + from.string() + " to " + to.string());
}

void copy_file_sparse(const fs::path& from, const fs::path& to) {
    copy_sparse(from, 0, fs::file_size(from), to);
}

void copy_folder(const fs::path& from, const fs::path& to) {
    fs::create_directories(to);
    if(fs::exists(from)) fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
}

uint64_t fnv1a(const std::vector<uint8_t>& bytes) {
    uint64_t hash = 0xcbf29ce484222325ULL;
    for(uint8_t b : bytes) {
        hash ^= b;
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

/* What a card, a flash and a co-processor hold. */

// Every folder and file of both partitions: path -> "dir" or "size hash".
using Tree = std::map<std::string, std::string>;

Tree card_tree(const fs::path& image) {
    Tree tree;
    corvid_card::run_on_card(image, [&](Storage* storage) {
        corvid_card::CardFiles files(storage);
        for(const char* root : {"/bkp", "/ext"}) {
            for(const corvid_card::CardEntry& entry : files.list(root, true)) {
                if(entry.directory) {
                    corvid_card::host([&] { tree[entry.path] = "dir"; });
                    continue;
                }
                const std::vector<uint8_t> data = files.read_file(entry.path);
                corvid_card::host([&] {
                    char text[48];
                    std::snprintf(text, sizeof(text), "%zu %016llx", data.size(), (unsigned long long)fnv1a(data));
                    tree[entry.path] = text;
                });
            }
        }
    });
    return tree;
}

std::string tree_text(const Tree& tree) {
    std::string text;
    for(const auto& [path, what] : tree) text += path + '\t' + what + '\n';
    return text;
}

Tree parse_tree(const std::string& text) {
    Tree tree;
    std::istringstream lines(text);
    for(std::string line; std::getline(lines, line);) {
        const size_t tab = line.find('\t');
        if(tab != std::string::npos) tree[line.substr(0, tab)] = line.substr(tab + 1);
    }
    return tree;
}

std::string compare_trees(const Tree& expected, const Tree& found) {
    std::vector<std::string> missing, differs, extra;
    for(const auto& [path, what] : expected) {
        auto it = found.find(path);
        if(it == found.end()) {
            missing.push_back(path);
        } else if(it->second != what) {
            differs.push_back(path);
        }
    }
    for(const auto& [path, what] : found) {
        if(!expected.contains(path)) extra.push_back(path);
    }
    std::string text;
    const auto add = [&](const char* what, const std::vector<std::string>& paths) {
        if(paths.empty()) return;
        if(!text.empty()) text += "; ";
        text += std::string(what) + " " + std::to_string(paths.size()) + " (" + paths.front() +
                (paths.size() > 1 ? ", ..." : "") + ")";
    };
    add("missing", missing);
    add("differs", differs);
    add("extra", extra);
    return text.empty() ? "ok" : text;
}

struct Partition {
    uint64_t start = 0; // bytes
    uint64_t length = 0;
};

std::vector<Partition> card_partitions(const fs::path& image) {
    std::vector<uint8_t> mbr(512);
    std::ifstream in(image, std::ios::binary);
    in.read(reinterpret_cast<char*>(mbr.data()), 512);
    if(!in || mbr[510] != 0x55 || mbr[511] != 0xAA) throw SweepError(image.string() + " has no partition table");
    std::vector<Partition> partitions;
    for(int i = 0; i < 4; i++) {
        const uint8_t* entry = mbr.data() + 446 + 16 * i;
        const auto le32 = [](const uint8_t* p) {
            return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
        };
        if(entry[4] == 0 || le32(entry + 12) == 0) continue;
        partitions.push_back({uint64_t{le32(entry + 8)} * 512, uint64_t{le32(entry + 12)} * 512});
    }
    return partitions;
}

// fsck (-n: looks, changes nothing) on a copy of each partition: "clean" or its findings.
std::string fsck_card(const fs::path& image, const std::string& fsck, const fs::path& scratch) {
    std::string findings;
    const std::vector<Partition> partitions = card_partitions(image);
    for(size_t i = 0; i < partitions.size(); i++) {
        const fs::path part = scratch / ("partition" + std::to_string(i + 1) + ".img");
        copy_sparse(image, partitions[i].start, partitions[i].length, part);
        const std::string command = fsck + " -n '" + part.string() + "' 2>&1";
        std::string output;
        FILE* pipe = ::popen(command.c_str(), "r");
        if(pipe == nullptr) throw SweepError("cannot run " + fsck);
        char buffer[4096];
        for(size_t n; (n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0;) output.append(buffer, n);
        const int status = ::pclose(pipe);
        fs::remove(part);
        if(status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) == 127) throw SweepError("cannot run " + fsck);
        if(WEXITSTATUS(status) == 0) continue;
        // Its findings, without the version banner and the closing summary.
        std::string lines;
        std::istringstream text(output);
        for(std::string line; std::getline(text, line);) {
            if(line.empty() || line.starts_with("exfatprogs version") ||
                line.find(part.string()) != std::string::npos) {
                continue;
            }
            if(!lines.empty()) lines += " | ";
            lines += line;
        }
        if(!findings.empty()) findings += "; ";
        findings +=
            "partition " + std::to_string(i + 1) + " (exit " + std::to_string(WEXITSTATUS(status)) + "): " + lines;
    }
    return findings.empty() ? "clean" : findings;
}

std::string compare_files(const fs::path& expected, const fs::path& found) {
    if(!fs::exists(found)) return "missing";
    const std::vector<uint8_t> a = read_bytes(expected);
    const std::vector<uint8_t> b = read_bytes(found);
    if(a == b) return "ok";
    if(a.size() != b.size()) return "size " + std::to_string(b.size()) + " instead of " + std::to_string(a.size());
    const size_t at = static_cast<size_t>(std::mismatch(a.begin(), a.end(), b.begin()).first - a.begin());
    char text[64];
    std::snprintf(text, sizeof(text), "differs from byte 0x%zx", at);
    return text;
}

std::string compare_folders(const fs::path& expected, const fs::path& found) {
    std::string text;
    std::set<std::string> names;
    for(const auto& dir : {expected, found}) {
        if(!fs::exists(dir)) continue;
        for(const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
    }
    for(const std::string& name : names) {
        std::string what;
        if(!fs::exists(expected / name)) {
            what = "extra";
        } else {
            what = compare_files(expected / name, found / name);
        }
        if(what == "ok") continue;
        if(!text.empty()) text += "; ";
        text += name + ": " + what;
    }
    return text.empty() ? "ok" : text;
}

/* The runs. */

struct Paths {
    fs::path work;
    fs::path input() const { return work / "input"; }
    fs::path reference() const { return work / "reference"; }
    fs::path cases() const { return work / "cases"; }
};

struct Stage {
    unsigned stage = 0;
    unsigned progress = 0;
};

Stage current_stage() {
    const UpdateWatch* watch = UpdateWatch::active();
    return watch == nullptr ? Stage{} : Stage{watch->stage(), watch->stage_progress()};
}

std::vector<std::string> device_arguments(const SweepSettings& s, const fs::path& dir) {
    char limit[32];
    std::snprintf(limit, sizeof(limit), "%g", s.time_limit_seconds);
    return {"corvid-sim", "--card", (dir / "card.img").string(), "--flash", (dir / "flash.bin").string(),
        "--coproc-dir", (dir / "coproc").string(), "--view", "off", "--usb", s.usb, "--time-limit", limit};
}

// The inputs as the board holds them at power-on, copied into `dir`.
void copy_inputs(const Paths& paths, const fs::path& dir) {
    fs::create_directories(dir);
    copy_file_sparse(paths.input() / "card.img", dir / "card.img");
    if(fs::exists(paths.input() / "flash.bin"))
        fs::copy_file(paths.input() / "flash.bin", dir / "flash.bin", fs::copy_options::overwrite_existing);
    copy_folder(paths.input() / "coproc", dir / "coproc");
}

struct DeviceRun {
    int status = -1;
    std::string summary; // corvid-sim's last line
    RunFigures figures;
};

DeviceRun run_device(
    const SweepSettings& s, const fs::path& dir, const fs::path& console, const RunOptions& options = {}) {
    std::ofstream out(console, std::ios::binary | std::ios::app);
    std::ostringstream err;
    DeviceRun result;
    result.status = run(device_arguments(s, dir), out, err, &result.figures, options);
    std::string& summary = result.summary;
    summary = err.str();
    while(!summary.empty() && summary.back() == '\n') summary.pop_back();
    const size_t last = summary.rfind('\n');
    if(last != std::string::npos) summary = summary.substr(last + 1);
    if(summary.starts_with("corvid-sim: ")) summary = summary.substr(12);
    return result;
}

// The run without a cut: the points, and what a completed update leaves.
std::vector<Point> make_reference(const SweepSettings& s, const Paths& paths, std::string& note) {
    fs::remove_all(paths.reference());
    copy_inputs(paths, paths.reference());
    std::vector<Point> points;
    sim::power_cut().reset();
    sim::power_cut().set_listener([&](const sim::WriteEvent& event) {
        const Stage stage = current_stage();
        points.push_back({event.number, event.kind, event.where, stage.stage, stage.progress});
    });
    const DeviceRun run = run_device(s, paths.reference(), paths.reference() / "console.txt");
    sim::power_cut().reset();
    if(run.status != ExitOk) {
        throw SweepError("the update does not complete without a power cut: " + run.summary);
    }
    write_text(paths.reference() / "tree.txt", tree_text(card_tree(paths.reference() / "card.img")));
    const std::string fsck = fsck_card(paths.reference() / "card.img", s.fsck, paths.reference());
    if(fsck != "clean") note = "fsck of the reference run: " + fsck;
    std::string text;
    for(const Point& p : points) {
        text += std::to_string(p.number) + '\t' + sim::to_string(p.kind) + '\t' + std::to_string(p.where) + '\t' +
                std::to_string(p.stage) + '\t' + std::to_string(p.stage_progress) + '\n';
    }
    write_text(paths.reference() / "points.tsv", text);
    return points;
}

std::vector<Point> read_points(const Paths& paths) {
    std::vector<Point> points;
    std::istringstream lines(
        std::string(reinterpret_cast<const char*>(read_bytes(paths.reference() / "points.tsv").data()),
            fs::file_size(paths.reference() / "points.tsv")));
    for(std::string line; std::getline(lines, line);) {
        Point p;
        char kind[32] = {};
        unsigned long long number = 0, where = 0;
        // The kind's text holds one blank ("flash erase"): read it as two words.
        char word2[16] = {};
        if(std::sscanf(line.c_str(), "%llu\t%31s %15[^\t]\t%llu\t%u\t%u", &number, kind, word2, &where, &p.stage,
               &p.stage_progress) != 6) {
            throw SweepError("damaged reference points: " + line);
        }
        p.number = number;
        p.where = where;
        const std::string name = std::string(kind) + " " + word2;
        for(sim::WriteKind k : {sim::WriteKind::FlashErase, sim::WriteKind::FlashProgram, sim::WriteKind::SdSector}) {
            if(name == sim::to_string(k)) p.kind = k;
        }
        points.push_back(p);
    }
    return points;
}

// One case, in this process: cut, boot again, judge.
Record run_case(const SweepSettings& s, const Paths& paths, const Case& c) {
    const std::vector<Point> points = read_points(paths);
    if(c.point == 0 || c.point > points.size())
        throw SweepError("no write " + std::to_string(c.point) + " in the reference");
    const Point& expected = points[c.point - 1];
    const std::string name = std::to_string(c.point) + "-" + sim::to_string(c.mode);
    const fs::path dir = paths.cases() / name;
    fs::remove_all(dir);
    copy_inputs(paths, dir);
    const fs::path console = dir / "console.txt";

    Record r;
    r.point = c.point;
    r.mode = sim::to_string(c.mode);
    r.kind = sim::to_string(expected.kind);
    r.where = expected.where;
    r.stage = expected.stage;
    r.stage_progress = expected.stage_progress;

    Stage at_cut;
    sim::power_cut().reset();
    sim::power_cut().arm(c.point, c.mode);
    sim::power_cut().set_listener([&](const sim::WriteEvent&) { at_cut = current_stage(); });
    const DeviceRun cut = run_device(s, dir, console);
    const bool reached = cut.status == ExitPowerCut && sim::power_cut().off() &&
                         sim::power_cut().cut_at().kind == expected.kind &&
                         sim::power_cut().cut_at().where == expected.where;
    sim::power_cut().reset();
    if(!reached) {
        r.rerun = "-";
        r.flash = r.coproc = r.card = r.fsck = "-";
        r.verdict = "not reached (" + cut.summary + ")";
        return r;
    }
    r.stage = at_cut.stage;
    r.stage_progress = at_cut.progress;

    RunOptions again;
    again.keep_board_flash = true;
    const DeviceRun rerun = run_device(s, dir, console, again);
    r.rerun = rerun.status == ExitOk ? "ok" : "exit " + std::to_string(rerun.status) + ": " + rerun.summary;
    r.flash = compare_files(paths.reference() / "flash.bin", dir / "flash.bin");
    if(!sim::internal_flash().torn_quad_words().empty()) {
        char text[64];
        std::snprintf(
            text, sizeof(text), "torn quad-word left at 0x%08x", *sim::internal_flash().torn_quad_words().begin());
        r.flash = r.flash == "ok" ? text : r.flash + "; " + text;
    }
    r.coproc = compare_folders(paths.reference() / "coproc", dir / "coproc");
    try {
        r.card = compare_trees(
            parse_tree(std::string(reinterpret_cast<const char*>(read_bytes(paths.reference() / "tree.txt").data()),
                fs::file_size(paths.reference() / "tree.txt"))),
            card_tree(dir / "card.img"));
    } catch(const corvid_card::CardError& error) {
        r.card = std::string("unreadable: ") + error.what();
    }
    r.fsck = fsck_card(dir / "card.img", s.fsck, dir);
    const bool held = r.rerun == "ok" && r.flash == "ok" && r.coproc == "ok" && r.card == "ok";
    r.verdict = !held ? "NOT HELD" : r.fsck == "clean" ? "held" : "held, fsck findings";
    if(r.verdict == "held" || !s.keep) fs::remove_all(dir);
    return r;
}

/* The sweep in the parent process. */

std::vector<Case> select_cases(const std::vector<Point>& points, const SweepSettings& s) {
    std::vector<sim::CutMode> modes;
    if(s.cut == "both" || s.cut == "before") modes.push_back(sim::CutMode::Before);
    if(s.cut == "both" || s.cut == "during") modes.push_back(sim::CutMode::During);
    std::vector<Case> all;
    for(const Point& p : points) {
        const bool flash = p.kind != sim::WriteKind::SdSector;
        if((s.writes == "flash" && !flash) || (s.writes == "sd" && flash)) continue;
        for(sim::CutMode m : modes) all.push_back({p.number, m});
    }
    if(s.sample == 0 || s.sample >= all.size()) return all;
    // An even sample: the first case, then one every size/sample cases.
    std::vector<Case> sample;
    for(uint64_t i = 0; i < s.sample; i++) sample.push_back(all[i * all.size() / s.sample]);
    return sample;
}

bool parse_shard(const std::string& text, unsigned& index, unsigned& count) {
    char tail = 0;
    return std::sscanf(text.c_str(), "%u/%u%c", &index, &count, &tail) == 2 && count >= 1 && index >= 1 &&
           index <= count;
}

std::string self_path() {
    std::error_code error;
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    if(error) throw SweepError("cannot find the corvid-sim executable");
    return self.string();
}

pid_t spawn_case(const SweepSettings& s, const Case& c, const fs::path& log) {
    std::vector<std::string> args = {self_path(), "sweep", "--card", s.card, "--work", s.work, "--usb", s.usb, "--fsck",
        s.fsck, "--case", std::to_string(c.point) + ":" + sim::to_string(c.mode)};
    char limit[32];
    std::snprintf(limit, sizeof(limit), "%g", s.time_limit_seconds);
    args.push_back("--time-limit");
    args.push_back(limit);
    if(s.keep) args.push_back("--keep");
    std::vector<char*> argv;
    for(std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if(pid < 0) throw SweepError(std::string("cannot start a case: ") + std::strerror(errno));
    if(pid == 0) {
        const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if(fd >= 0) {
            ::dup2(fd, STDOUT_FILENO);
            ::dup2(fd, STDERR_FILENO);
            ::close(fd);
        }
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    return pid;
}

std::string record_file(const Paths& paths, const Case& c) {
    return (paths.cases() / (std::to_string(c.point) + "-" + sim::to_string(c.mode) + ".rec")).string();
}

std::string duration(double seconds) {
    char text[32];
    const long s = static_cast<long>(seconds);
    std::snprintf(text, sizeof(text), "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    return text;
}

void draw_progress(std::ostream& err, size_t done, size_t total, size_t not_held, double elapsed) {
    constexpr int kWidth = 30;
    const int filled = total == 0 ? kWidth : static_cast<int>(done * kWidth / total);
    const double left = done == 0 ? 0 : elapsed / static_cast<double>(done) * static_cast<double>(total - done);
    err << "\rsweep [" << std::string(filled, '#') << std::string(kWidth - filled, '.') << "] " << done << "/" << total
        << " cases, " << not_held << " not held, " << duration(elapsed) << " elapsed, " << duration(left) << " left "
        << std::flush;
}

std::vector<Record> run_cases(const SweepSettings& s, const Paths& paths, const std::vector<Case>& cases,
    const std::function<void(const Record&)>& finished, std::ostream& err) {
    fs::create_directories(paths.cases());
    const bool progress = !s.no_progress && ::isatty(STDERR_FILENO) == 1;
    const auto start = std::chrono::steady_clock::now();
    std::map<pid_t, size_t> running;
    std::vector<Record> records(cases.size());
    size_t next = 0, done = 0, not_held = 0;
    while(done < cases.size()) {
        while(next < cases.size() && running.size() < std::max(1u, s.jobs)) {
            fs::remove(record_file(paths, cases[next]));
            const fs::path log =
                paths.cases() / (std::to_string(cases[next].point) + "-" + sim::to_string(cases[next].mode) + ".log");
            running[spawn_case(s, cases[next], log)] = next;
            next++;
        }
        int status = 0;
        const pid_t pid = ::waitpid(-1, &status, 0);
        if(pid < 0) throw SweepError(std::string("waiting for a case: ") + std::strerror(errno));
        auto it = running.find(pid);
        if(it == running.end()) continue;
        const Case& c = cases[it->second];
        Record& r = records[it->second];
        running.erase(it);
        const fs::path log = paths.cases() / (std::to_string(c.point) + "-" + sim::to_string(c.mode) + ".log");
        std::ifstream in(record_file(paths, c));
        std::string line;
        if(in && std::getline(in, line)) {
            r = from_line(line);
            fs::remove(log);
        } else {
            // The case process itself failed: its log says why.
            r.point = c.point;
            r.mode = sim::to_string(c.mode);
            r.kind = r.rerun = r.flash = r.coproc = r.card = r.fsck = "-";
            r.verdict = "NOT HELD (case process failed, exit " +
                        std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status)) + "; see " +
                        log.string() + ")";
        }
        fs::remove(record_file(paths, c));
        finished(r);
        if(r.verdict != "held") not_held++;
        done++;
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if(progress) {
            draw_progress(err, done, cases.size(), not_held, elapsed);
        } else if(!s.no_progress && done * 20 / cases.size() != (done - 1) * 20 / cases.size()) {
            // A log (CI) gets a line every twentieth of the cases.
            err << "sweep: " << done << "/" << cases.size() << " cases, " << not_held << " not held, "
                << duration(elapsed) << " elapsed\n"
                << std::flush;
        }
    }
    if(progress) err << "\n";
    return records;
}

/* The table. */

struct ResultsHeader {
    uint64_t points = 0;
    std::string reference; // a fingerprint of the reference run
    std::string note;
};

std::string fingerprint(const Paths& paths) {
    std::vector<uint8_t> all = read_bytes(paths.reference() / "points.tsv");
    for(const char* name : {"tree.txt", "flash.bin"}) {
        const std::vector<uint8_t> more = read_bytes(paths.reference() / name);
        all.insert(all.end(), more.begin(), more.end());
    }
    char text[24];
    std::snprintf(text, sizeof(text), "%016llx", (unsigned long long)fnv1a(all));
    return text;
}

std::string results_header(const ResultsHeader& header) {
    std::string text = std::string(kResultsMagic) + "\n# points " + std::to_string(header.points) + "\n# reference " +
                       header.reference + "\n";
    if(!header.note.empty()) text += "# note " + clean_field(header.note) + "\n";
    return text;
}

void write_results(const fs::path& file, const ResultsHeader& header, const std::vector<Record>& records) {
    std::string text = results_header(header);
    for(const Record& r : records) text += to_line(r) + "\n";
    write_text(file, text);
}

void read_results(const fs::path& file, ResultsHeader& header, std::vector<Record>& records) {
    std::ifstream in(file);
    if(!in) throw SweepError("cannot read " + file.string());
    std::string line;
    if(!std::getline(in, line) || line != kResultsMagic)
        throw SweepError(file.string() + " is not a sweep result file");
    ResultsHeader mine;
    while(std::getline(in, line)) {
        if(line.starts_with("# points ")) {
            mine.points = std::stoull(line.substr(9));
        } else if(line.starts_with("# reference ")) {
            mine.reference = line.substr(12);
        } else if(line.starts_with("# note ")) {
            mine.note = line.substr(7);
        } else if(!line.empty()) {
            records.push_back(from_line(line));
        }
    }
    if(header.reference.empty()) {
        header = mine;
    } else if(header.reference != mine.reference || header.points != mine.points) {
        throw SweepError(file.string() + " comes from another sweep (a different package, card or corvid-sim)");
    }
}

std::string fit(const std::string& text, size_t width) {
    if(text.size() <= width) return text + std::string(width - text.size(), ' ');
    return text.substr(0, width - 3) + "...";
}

void print_table(std::ostream& out, const ResultsHeader& header, std::vector<Record> records) {
    std::sort(records.begin(), records.end(),
        [](const Record& a, const Record& b) { return a.point != b.point ? a.point < b.point : a.mode < b.mode; });
    out << "Writes of the update: " << header.points << "; cases: " << records.size() << "\n";
    if(!header.note.empty()) out << "Note: " << header.note << "\n";
    out << fit("point", 7) << fit("cut", 7) << fit("kind", 14) << fit("where", 11) << fit("stage at the cut", 31)
        << fit("re-run", 12) << fit("flash", 7) << fit("co-proc", 8) << fit("card", 7) << fit("fsck", 7) << "verdict\n";
    std::map<std::string, std::map<std::string, size_t>> by_kind;
    std::map<std::string, size_t> by_verdict;
    std::vector<const Record*> odd;
    for(const Record& r : records) {
        char where[24];
        std::snprintf(where, sizeof(where), r.kind.starts_with("flash program") ? "0x%08llx" : "%llu",
            (unsigned long long)r.where);
        const std::string stage = stage_text(r.stage) + " " + std::to_string(r.stage_progress) + "%";
        out << fit(std::to_string(r.point), 7) << fit(r.mode, 7) << fit(r.kind, 14) << fit(where, 11) << fit(stage, 31)
            << fit(r.rerun, 12) << fit(r.flash, 7) << fit(r.coproc, 8) << fit(r.card, 7) << fit(r.fsck, 7) << r.verdict
            << "\n";
        const std::string verdict = r.verdict.starts_with("NOT HELD")      ? "NOT HELD"
                                    : r.verdict.starts_with("not reached") ? "not reached"
                                                                           : r.verdict;
        by_kind[r.kind][verdict]++;
        by_verdict[verdict]++;
        if(r.verdict != "held") odd.push_back(&r);
    }
    out << "\nSummary\n";
    for(const auto& [kind, verdicts] : by_kind) {
        out << "  " << fit(kind, 14);
        for(const auto& [verdict, n] : verdicts) out << "  " << verdict << ": " << n;
        out << "\n";
    }
    out << "  " << fit("all", 14);
    for(const auto& [verdict, n] : by_verdict) out << "  " << verdict << ": " << n;
    out << "\n";
    if(!odd.empty()) {
        out << "\nCases that did not simply hold\n";
        for(const Record* r : odd) {
            out << "  point " << r->point << " (" << r->mode << ", " << r->kind << " " << r->where << ", "
                << stage_text(r->stage) << " " << r->stage_progress << "%): " << r->verdict << "\n"
                << "    re-run: " << r->rerun << "\n    flash: " << r->flash << "\n    co-processor: " << r->coproc
                << "\n    card: " << r->card << "\n    fsck: " << r->fsck << "\n";
        }
    }
}

int merge(const std::vector<std::string>& files, const std::string& results, std::ostream& out) {
    ResultsHeader header;
    std::vector<Record> records;
    for(const std::string& file : files) read_results(file, header, records);
    std::set<std::pair<uint64_t, std::string>> seen;
    for(const Record& r : records) {
        if(!seen.insert({r.point, r.mode}).second) {
            throw SweepError("case " + std::to_string(r.point) + " (" + r.mode + ") is in more than one file");
        }
    }
    if(!results.empty()) write_results(results, header, records);
    print_table(out, header, records);
    const bool all_held =
        std::all_of(records.begin(), records.end(), [](const Record& r) { return r.verdict == "held"; });
    return all_held ? 0 : 2;
}

int run_sweep(SweepSettings s, std::ostream& out, std::ostream& err) {
    Paths paths{fs::absolute(s.work)};
    s.work = paths.work.string();
    if(!s.one_case.empty()) {
        // A child: one case, its record in a file.
        unsigned long long point = 0;
        char mode[16] = {};
        if(std::sscanf(s.one_case.c_str(), "%llu:%15s", &point, mode) != 2 || !sim::cut_mode_from_string(mode)) {
            throw SweepError("--case takes POINT:before or POINT:during");
        }
        const Case c{point, *sim::cut_mode_from_string(mode)};
        const Record r = run_case(s, paths, c);
        write_text(record_file(paths, c), to_line(r) + "\n");
        return 0;
    }

    unsigned shard = 1, shards = 1;
    if(!s.shard.empty() && !parse_shard(s.shard, shard, shards)) throw SweepError("--shard takes K/N with 1 <= K <= N");
    if(!s.shard.empty() && s.results.empty())
        throw SweepError("--shard writes its cases to a file: give --results FILE");
    if(!fs::is_regular_file(s.card)) throw SweepError("no card image " + s.card);
    if(!s.flash.empty() && !fs::is_regular_file(s.flash)) throw SweepError("no flash image " + s.flash);
    if(!s.coproc_dir.empty() && !fs::is_directory(s.coproc_dir)) throw SweepError("no folder " + s.coproc_dir);

    fs::create_directories(paths.input());
    copy_file_sparse(s.card, paths.input() / "card.img");
    fs::remove(paths.input() / "flash.bin");
    if(!s.flash.empty()) fs::copy_file(s.flash, paths.input() / "flash.bin");
    fs::remove_all(paths.input() / "coproc");
    if(!s.coproc_dir.empty()) copy_folder(s.coproc_dir, paths.input() / "coproc");

    err << "corvid-sim sweep: the update without a cut counts the writes...\n";
    ResultsHeader header;
    const std::vector<Point> points = make_reference(s, paths, header.note);
    header.points = points.size();
    header.reference = fingerprint(paths);
    size_t flash_points = 0;
    for(const Point& p : points) flash_points += p.kind != sim::WriteKind::SdSector;
    std::vector<Case> cases = select_cases(points, s);
    err << "corvid-sim sweep: " << points.size() << " writes (" << flash_points << " flash, "
        << points.size() - flash_points << " SD sectors); " << cases.size() << " cases"
        << (s.sample != 0 && cases.size() == s.sample ? " (an even sample)" : "");
    if(shards > 1) {
        std::vector<Case> mine;
        for(size_t i = 0; i < cases.size(); i++) {
            if(i % shards == shard - 1) mine.push_back(cases[i]);
        }
        cases = std::move(mine);
        err << "; shard " << shard << "/" << shards << ": " << cases.size() << " of them";
    }
    err << "\n";
    // Each case's record goes to the results file as soon as it is known, so a sweep
    // that is stopped leaves the cases it finished for merge.
    std::ofstream results;
    if(!s.results.empty()) {
        results.open(s.results, std::ios::binary | std::ios::trunc);
        results << results_header(header) << std::flush;
        if(!results) throw SweepError("cannot write " + s.results);
    }
    const std::vector<Record> records = run_cases(
        s, paths, cases,
        [&](const Record& r) {
            if(results.is_open()) results << to_line(r) << "\n" << std::flush;
        },
        err);
    if(results.is_open()) {
        results.close();
        if(!results) throw SweepError("cannot write " + s.results);
    }
    print_table(out, header, records);
    const bool all_held =
        std::all_of(records.begin(), records.end(), [](const Record& r) { return r.verdict == "held"; });
    return all_held ? 0 : 2;
}

} // namespace

int sweep(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err) {
    SweepSettings s;
    CLI::App app{
        "Cuts the power at every write of an update (or an even sample of them), boots again on the same card, "
        "flash and co-processor, and checks that the re-run completes the update and leaves what an update "
        "without a cut leaves: the flash, the co-processor's images, every file on the card, and a clean "
        "fsck.exfat -n.",
        "corvid-sim sweep"};
    app.get_formatter()->column_width(30);
    app.add_option("--card", s.card, "Card image holding the package and the pointer file (not changed)")
        ->group("Inputs");
    app.add_option("--flash", s.flash, "Internal flash image before the update (default: erased; not changed)")
        ->group("Inputs");
    app.add_option("--coproc-dir", s.coproc_dir, "The co-processor's images before the update (not changed)")
        ->group("Inputs");
    app.add_option("--usb", s.usb, "What the USB-C port sees, as corvid-sim --usb")
        ->check(CLI::IsMember({"none", "5v", "pd"}))
        ->capture_default_str()
        ->group("Inputs");
    app.add_option("--time-limit", s.time_limit_seconds, "Simulated seconds each boot may take")
        ->check(CLI::Range(0.001, 1e9))
        ->capture_default_str()
        ->group("Inputs");
    app.add_option("--cut", s.cut, "Where in the write the power goes: before it starts, during it (torn), or both")
        ->check(CLI::IsMember({"before", "during", "both"}))
        ->capture_default_str()
        ->group("Cases");
    app.add_option("--writes", s.writes, "The writes to cut at: every one, the flash's only, or the SD card's only")
        ->check(CLI::IsMember({"all", "flash", "sd"}))
        ->capture_default_str()
        ->group("Cases");
    app.add_option("--sample", s.sample, "Try an even sample of K cases (0: every case)")
        ->capture_default_str()
        ->group("Cases");
    app.add_option("-j,--jobs", s.jobs, "Cases run at once, each in its own process")
        ->check(CLI::Range(1, 256))
        ->capture_default_str()
        ->group("Cases");
    app.add_option("--shard", s.shard, "Run only shard K of N of the cases (K/N); needs --results")->group("Cases");
    app.add_option("--results", s.results, "Write the cases' results to this file (for sweep merge)")->group("Output");
    app.add_option("--work", s.work, "Folder for the inputs' copies, the reference run and the cases")
        ->capture_default_str()
        ->group("Output");
    app.add_flag("--keep", s.keep, "Keep the card, flash and console of every case that did not hold")->group("Output");
    app.add_flag(
           "--no-progress", s.no_progress, "No progress bar (there is none when standard error is not a terminal)")
        ->group("Output");
    app.add_option("--fsck", s.fsck, "The exFAT checker, run with -n on a copy of each partition")
        ->capture_default_str()
        ->group("Output");
    app.add_option("--case", s.one_case, "")->group("");

    std::vector<std::string> files;
    std::string merged;
    CLI::App* merge_command =
        app.add_subcommand("merge", "Combine the result files of a sweep's shards into one table");
    merge_command->add_option("files", files, "Result files written by --results")->required();
    merge_command->add_option("--results", merged, "Also write the combined results to this file");
    app.footer("Exit status: 0 every case held (fsck clean included), 1 bad usage, 2 some case did not (the table says "
               "which).");

    std::vector<std::string> reversed(arguments.rbegin(), arguments.rend() - 2);
    try {
        app.parse(reversed);
        if(!merge_command->parsed() && s.card.empty()) throw CLI::RequiredError("--card");
    } catch(const CLI::CallForHelp&) {
        out << app.help();
        return ExitOk;
    } catch(const CLI::ParseError& error) {
        err << "corvid-sim sweep: " << error.what() << "\nRun with --help for usage.\n";
        return ExitUsage;
    }
    try {
        if(merge_command->parsed()) return merge(files, merged, out);
        return run_sweep(s, out, err);
    } catch(const std::exception& error) {
        err << "corvid-sim sweep: " << error.what() << "\n";
        return ExitUsage;
    }
}

} // namespace corvid_sim_cli
