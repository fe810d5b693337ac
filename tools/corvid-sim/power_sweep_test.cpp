// corvid-sim sweep as a user runs it: a small package (two flash pages, a few resource
// files over an earlier update and a user's file) swept at an even sample of its
// writes, cut before and during each, in two shards merged into one table; fsck.exfat
// judges every card; merge refuses results that do not belong together; usage errors.
#include <corvid_pack_cli.h>

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

namespace {

namespace fs = std::filesystem;

struct SimRun {
    int status = -1;
    std::string out;
    std::string err;
};

std::string quote(const std::string& text) {
    std::string quoted = "'";
    for(char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

SimRun run_sim(const std::vector<std::string>& arguments, const fs::path& dir) {
    std::string command = quote(CORVID_SIM_EXE);
    for(const std::string& a : arguments) command += " " + quote(a);
    const fs::path err_file = dir / "stderr.txt";
    command += " 2>" + quote(err_file.string());
    SimRun run;
    FILE* pipe = ::popen(command.c_str(), "r");
    if(pipe == nullptr) return run;
    char buffer[4096];
    for(size_t n; (n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0;) run.out.append(buffer, n);
    const int status = ::pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream in(err_file);
    run.err.assign(std::istreambuf_iterator<char>(in), {});
    return run;
}

void pack(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "corvid-pack");
    std::ostringstream out, err;
    ASSERT_EQ(corvid_pack::run(arguments, out, err), 0) << err.str();
}

void write_file(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

std::string read_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Data rows of a sweep table: "point cut kind ...", one per case.
std::vector<std::string> table_rows(const std::string& table) {
    static const std::regex row(R"(^\d+ +(before|during) +(flash erase|flash program|SD sector) .*$)");
    std::vector<std::string> rows;
    std::istringstream lines(table);
    for(std::string line; std::getline(lines, line);) {
        if(std::regex_match(line, row)) rows.push_back(line);
    }
    return rows;
}

class PowerSweep : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = fs::temp_directory_path() / ("corvid_sweep_test_" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        const fs::path parts = dir_ / "parts";
        std::string firmware(2 * 8192, '\0');
        for(size_t i = 0; i < firmware.size(); i++) firmware[i] = static_cast<char>(i * 37 + i / 8192);
        write_file(parts / "firmware.bin", firmware);
        write_file(parts / "stage.bin", std::string(1024, 'S'));
        write_file(parts / "resources/fonts/small.fnt", std::string(3000, 'f'));
        write_file(parts / "resources/sounds/beep.wav", std::string(700, 'w'));
        write_file(parts / "resources/readme.txt", "new resources\n");
        write_file(parts / "old/Manifest",
            "V:0\nT:1700000000\nD:legacy\nF:e1505400b3610fe6eb8d25b871184916:5:legacy/old.txt\n");
        write_file(parts / "old/legacy/old.txt", "old!\n");
        write_file(parts / "old/userdata/notes.txt", "the user's own notes\n");
        pack({"--no-progress", "build", (dir_ / "package").string(), "--stage", (parts / "stage.bin").string(),
            "--firmware", (parts / "firmware.bin").string(), "--load-address", "0x08000000", "--resources",
            (parts / "resources").string()});
        card_ = dir_ / "card.img";
        pack({"--no-progress", "card", "new", card_.string(), "--size", "272"});
        pack({"--no-progress", "card", "put", card_.string(), (parts / "old/Manifest").string(), "/ext/Manifest"});
        pack({"--no-progress", "card", "put", card_.string(), (parts / "old/legacy").string(), "/ext/legacy"});
        pack({"--no-progress", "card", "put", card_.string(), (parts / "old/userdata").string(), "/ext/userdata"});
        pack({"--no-progress", "card", "put-package", card_.string(), (dir_ / "package").string()});

        // Six cases, cut before and during three writes spread over the update, in two shards.
        for(int shard = 1; shard <= 2; shard++) {
            const std::string results = (dir_ / ("shard" + std::to_string(shard) + ".txt")).string();
            shards_[shard - 1] =
                run_sim({"sweep", "--card", card_.string(), "--work", (dir_ / "work").string(), "--cut", "both",
                            "--sample", "6", "-j", "2", "--shard", std::to_string(shard) + "/2", "--results", results},
                    dir_);
        }
    }
    static void TearDownTestSuite() { fs::remove_all(dir_); }

    static fs::path dir_;
    static fs::path card_;
    static SimRun shards_[2];
};

fs::path PowerSweep::dir_;
fs::path PowerSweep::card_;
SimRun PowerSweep::shards_[2];

TEST_F(PowerSweep, EveryCutOfTheSampleHoldsAndShardsMergeIntoOneTable) {
    for(const SimRun& shard : shards_) {
        ASSERT_EQ(shard.status, 0) << shard.out << shard.err;
        EXPECT_NE(shard.err.find("6 cases (an even sample)"), std::string::npos) << shard.err;
        EXPECT_EQ(table_rows(shard.out).size(), 3u) << shard.out;
    }
    const SimRun merged = run_sim({"sweep", "merge", (dir_ / "shard1.txt").string(), (dir_ / "shard2.txt").string(),
                                      "--results", (dir_ / "all.txt").string()},
        dir_);
    ASSERT_EQ(merged.status, 0) << merged.out << merged.err;
    const std::vector<std::string> rows = table_rows(merged.out);
    ASSERT_EQ(rows.size(), 6u) << merged.out;
    std::string kinds;
    for(const std::string& row : rows) {
        // The re-run completed; flash, co-processor and every card file equal an update
        // without a cut; fsck.exfat found nothing.
        EXPECT_TRUE(std::regex_search(row, std::regex(R"( ok +ok +ok +ok +clean +held$)"))) << row;
        kinds += row;
    }
    EXPECT_NE(kinds.find("flash program"), std::string::npos) << merged.out;
    EXPECT_NE(kinds.find("SD sector"), std::string::npos) << merged.out;
    EXPECT_NE(kinds.find("Extracting resources"), std::string::npos) << merged.out;
    // Sorted by write, the same table from the merged file again.
    const SimRun again = run_sim({"sweep", "merge", (dir_ / "all.txt").string()}, dir_);
    EXPECT_EQ(again.out, merged.out);
}

TEST_F(PowerSweep, MergeRefusesResultsThatDoNotBelongTogether) {
    ASSERT_EQ(shards_[0].status, 0) << shards_[0].err;
    const std::string one = read_file(dir_ / "shard1.txt");
    const std::string other_sweep =
        std::regex_replace(one, std::regex("# reference [0-9a-f]+"), "# reference 0123456789abcdef");
    write_file(dir_ / "other.txt", other_sweep);
    write_file(dir_ / "plain.txt", "point\tcut\n");
    struct Refusal {
        std::vector<std::string> files;
        std::string says;
    };
    const std::vector<Refusal> refusals = {
        {{"shard1.txt", "other.txt"}, "comes from another sweep"},
        {{"shard1.txt", "shard1.txt"}, "is in more than one file"},
        {{"plain.txt"}, "is not a sweep result file"},
        {{"absent.txt"}, "cannot read"},
    };
    for(const Refusal& refusal : refusals) {
        std::vector<std::string> arguments = {"sweep", "merge"};
        for(const std::string& file : refusal.files) arguments.push_back((dir_ / file).string());
        const SimRun run = run_sim(arguments, dir_);
        EXPECT_EQ(run.status, 1) << refusal.says;
        EXPECT_NE(run.err.find(refusal.says), std::string::npos) << run.err;
    }
}

TEST(PowerSweepUsage, ErrorsAreExplained) {
    const fs::path dir_ = fs::temp_directory_path() / ("corvid_sweep_usage_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    const fs::path card_ = dir_ / "card.img";
    std::ofstream(card_, std::ios::binary) << std::string(4096, '\0');
    struct Usage {
        std::vector<std::string> arguments;
        std::string says;
    };
    const std::vector<Usage> usages = {
        {{"sweep"}, "--card is required"},
        {{"sweep", "--card", card_.string(), "--shard", "3/2", "--results", "x"}, "--shard takes K/N"},
        {{"sweep", "--card", card_.string(), "--shard", "1/2"}, "give --results FILE"},
        {{"sweep", "--card", (dir_ / "absent.img").string()}, "no card image"},
        {{"sweep", "--card", card_.string(), "--cut", "after"}, "--cut"},
    };
    for(const Usage& usage : usages) {
        const SimRun run = run_sim(usage.arguments, dir_);
        EXPECT_EQ(run.status, 1) << usage.says;
        EXPECT_NE(run.err.find(usage.says), std::string::npos) << run.err;
    }
    const SimRun help = run_sim({"sweep", "--help"}, dir_);
    for(const char* option : {"--sample", "--jobs", "--shard", "--results", "--cut", "--writes", "merge"}) {
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
    }
    fs::remove_all(dir_);
}

} // namespace
