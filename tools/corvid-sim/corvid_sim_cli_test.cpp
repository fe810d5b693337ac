#include "corvid_sim_cli.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

struct CliRun {
    int status;
    std::string out;
    std::string err;
};

CliRun run_cli(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "corvid-sim");
    std::ostringstream out;
    std::ostringstream err;
    int status = corvid_sim_cli::run(arguments, out, err);
    return {status, out.str(), err.str()};
}

TEST(CorvidSimCli, HelpDescribesOptionsAndExitStatus) {
    CliRun run = run_cli({"--help"});
    EXPECT_EQ(run.status, corvid_sim_cli::ExitOk);
    EXPECT_NE(run.out.find("--time-limit"), std::string::npos);
    EXPECT_NE(run.out.find("Exit status"), std::string::npos);
}

TEST(CorvidSimCli, BadOptionsAreUsageErrors) {
    EXPECT_EQ(run_cli({"--no-such-option"}).status, corvid_sim_cli::ExitUsage);
    EXPECT_EQ(run_cli({"--time-limit", "-1"}).status, corvid_sim_cli::ExitUsage);
    EXPECT_EQ(run_cli({"--time-limit", "soon"}).status, corvid_sim_cli::ExitUsage);
}

TEST(CorvidSimCli, BootsPrintsTheConsoleAndStopsAtTheTimeLimit) {
    CliRun run = run_cli({"--time-limit", "0.5"});
    EXPECT_EQ(run.status, corvid_sim_cli::ExitTimeLimit);
    EXPECT_NE(run.out.find("Startup complete"), std::string::npos);
    EXPECT_NE(run.err.find("time limit"), std::string::npos);
}

} // namespace
