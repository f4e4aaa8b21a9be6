// Input that could exhaust the machine is refused at once, with one line naming the limit: an
// endless source (/dev/zero, a pipe that never closes) beyond --max-input, JSON nested deeper
// than 64 levels, and a number of means whose comparisons cannot fit in memory.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "run_binary.h"

namespace {

using zutest::ProgramRun;
using zutest::runZuvarta;

bool oneLine(const std::string& text) {
  return !text.empty() && text.back() == '\n' && std::count(text.begin(), text.end(), '\n') == 1;
}

// Runs zuvarta with a pipe on standard input that is written to without end (blocks of zero
// bytes) until the program stops reading and exits.
ProgramRun runWithEndlessPipe(const std::vector<std::string>& arguments) {
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) return {};
  const std::string errPath = zutest::writeTemporaryFile("endless.err", "");
  const std::string program = std::string(ZU_BINARY_DIR) + "/zuvarta";
  std::vector<std::string> argv0{program};
  argv0.insert(argv0.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& a : argv0) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    close(pipeEnds[1]);
    dup2(pipeEnds[0], 0);
    const int out = open("/dev/null", O_WRONLY);
    const int err = open(errPath.c_str(), O_WRONLY | O_TRUNC);
    if (out < 0 || err < 0) _exit(127);
    dup2(out, 1);
    dup2(err, 2);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  close(pipeEnds[0]);
  // The program's exit closes the pipe: the next write fails with EPIPE instead of a signal.
  struct sigaction ignore {}, previous{};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &previous);
  const std::string block(1 << 16, '\0');
  while (write(pipeEnds[1], block.data(), block.size()) > 0) {
  }
  close(pipeEnds[1]);
  sigaction(SIGPIPE, &previous, nullptr);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  ProgramRun run;
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  FILE* f = fopen(errPath.c_str(), "rb");
  if (f != nullptr) {
    char buffer[4096];
    std::size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) run.err.append(buffer, n);
    fclose(f);
  }
  return run;
}

struct LimitCase {
  const char* name;
  std::vector<std::string> arguments;
  bool endlessPipe;
  const char* expected;  // in the one line on standard error
};

class InputLimit : public ::testing::TestWithParam<LimitCase> {};

TEST_P(InputLimit, EndlessInputIsRefusedNamingTheLimit) {
  const LimitCase& c = GetParam();
  const ProgramRun run = c.endlessPipe ? runWithEndlessPipe(c.arguments) : runZuvarta(c.arguments);
  EXPECT_EQ(run.exitCode, 2) << run.err;
  EXPECT_TRUE(oneLine(run.err)) << run.err;
  EXPECT_NE(run.err.find(c.expected), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("--max-input"), std::string::npos) << run.err;
}

INSTANTIATE_TEST_SUITE_P(
    Sources, InputLimit,
    ::testing::Values(
        LimitCase{"compare_dev_zero", {"compare", "/dev/zero", "--max-input", "4096"}, false,
                  "zuvarta compare: /dev/zero: longer than the input limit of 4096 bytes"},
        LimitCase{"compare_endless_pipe", {"compare", "-", "--max-input", "100000"}, true,
                  "zuvarta compare: standard input: longer than the input limit of 100000 bytes"},
        LimitCase{"anova_dev_zero", {"anova", "/dev/zero", "--response", "y", "--group", "g", "--max-input", "4096"},
                  false, "4096 bytes"},
        LimitCase{"dist_batch_dev_zero", {"dist", "normal", "--cdf", "--batch", "/dev/zero", "--max-input", "4096"},
                  false, "/dev/zero: longer than the input limit of 4096 bytes"}),
    [](const ::testing::TestParamInfo<LimitCase>& info) { return std::string(info.param.name); });

const char* kRequest = R"({"k": 3, "estimates": [1, 2, 4], "covariance": [0.5, 0, 0.5, 0, 0, 0.5], "df": 20})";

TEST(InputLimit, ARequestOfExactlyTheLimitIsRead) {
  const std::string path = zutest::writeTemporaryFile("request.json", kRequest);
  const std::string size = std::to_string(std::string(kRequest).size());
  const std::string below = std::to_string(std::string(kRequest).size() - 1);
  const ProgramRun atLimit = runZuvarta({"compare", path, "--max-input", size});
  EXPECT_EQ(atLimit.exitCode, 0) << atLimit.err;
  const ProgramRun beyond = runZuvarta({"compare", path, "--max-input", below});
  EXPECT_EQ(beyond.exitCode, 2);
  EXPECT_NE(beyond.err.find("input limit of " + below + " bytes"), std::string::npos) << beyond.err;
  // Standard input the same way.
  EXPECT_EQ(runZuvarta({"compare", "-", "--max-input", size}, kRequest).exitCode, 0);
  EXPECT_EQ(runZuvarta({"compare", "-", "--max-input", below}, kRequest).exitCode, 2);
}

TEST(InputLimit, ZeroOrNegativeLimitIsAUsageError) {
  for (const char* limit : {"0", "-5", "lots"}) {
    const ProgramRun run = runZuvarta({"compare", "-", "--max-input", limit}, kRequest);
    EXPECT_EQ(run.exitCode, 2) << limit;
    EXPECT_NE(run.err.find("--max-input"), std::string::npos) << run.err;
  }
}

std::string nested(int depth) { return std::string(static_cast<std::size_t>(depth), '[') + std::string(static_cast<std::size_t>(depth), ']'); }

TEST(JsonNesting, DeeperThan64LevelsIsRefusedBeforeParsing) {
  struct Case {
    std::string text;
    bool refused;
  };
  const std::vector<Case> cases = {
      {nested(64), false},
      {nested(65), true},
      {nested(1000000), true},
      // Brackets inside strings do not nest.
      {R"({"labels": [")" + std::string(500, '[') + R"("], "k": 1})", false},
      // An escaped quote does not end a string.
      {R"({"labels": ["\"[[[[", "x"], "k": 1})", false},
      {"{\"a\":" + nested(64) + "}", true},
  };
  for (const Case& c : cases) {
    const ProgramRun run = runZuvarta({"compare", "-"}, c.text);
    const std::string head = c.text.substr(0, 40);
    EXPECT_EQ(run.exitCode, 2) << head;  // every case is an invalid request, one way or another
    EXPECT_TRUE(oneLine(run.err)) << head << ": " << run.err;
    const bool nestingError = run.err.find("nests deeper than 64 levels") != std::string::npos;
    EXPECT_EQ(nestingError, c.refused) << head << ": " << run.err;
  }
  // The offset named is the bracket that opens level 65.
  EXPECT_NE(runZuvarta({"compare", "-"}, nested(100)).err.find("(byte 65)"), std::string::npos);
}

TEST(GroupCount, ComparisonsBeyondMemoryAreRefusedNamingKAndTheEstimate) {
  struct Case {
    std::string request;
    std::vector<std::string> options;
    std::string expected;
  };
  const std::vector<Case> cases = {
      // More comparisons than a 32-bit count holds.
      {R"({"k": 100000, "estimates": [], "covariance": []})", {}, "k: 100000 means give 4999950000 comparisons, more than"},
      // 1.8e9 comparisons: terabytes, beyond any machine this runs on.
      {R"({"k": 60000, "estimates": [], "covariance": []})", {}, "k: 60000 means give 1799970000 comparisons, needing about"},
      {R"({"k": 60000, "estimates": [], "covariance": []})", {"--json"}, "of memory with --json;"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> arguments{"compare", "-"};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    const ProgramRun run = runZuvarta(arguments, c.request);
    EXPECT_EQ(run.exitCode, 2) << run.err;
    EXPECT_TRUE(oneLine(run.err)) << run.err;
    EXPECT_NE(run.err.find(c.expected), std::string::npos) << run.err;
  }
  // A group count that fits is not refused by the check (it fails later, on the empty estimates).
  const ProgramRun fits = runZuvarta({"compare", "-"}, R"({"k": 200, "estimates": [], "covariance": []})");
  EXPECT_EQ(fits.exitCode, 2);
  EXPECT_NE(fits.err.find("estimates:"), std::string::npos) << fits.err;
}

// anova learns k from the data: 200,000 groups (their packed covariance alone is 149 GiB) are
// refused naming k before that covariance is allocated, not with a bare allocation failure.
TEST(GroupCount, AnovaRefusesGroupsWhoseCovarianceCannotFit) {
  std::string csv = "g,y\n";
  for (int i = 0; i < 200000; ++i) {
    csv += "g" + std::to_string(i) + "," + std::to_string(i % 7) + "\n";
    csv += "g" + std::to_string(i) + "," + std::to_string(i % 5 + 1) + "\n";
  }
  const std::string path = zutest::writeTemporaryFile("many_groups.csv", csv);
  const ProgramRun run = runZuvarta({"anova", path, "--response", "y", "--group", "g"});
  EXPECT_EQ(run.exitCode, 2) << run.err;
  EXPECT_TRUE(oneLine(run.err)) << run.err;
  EXPECT_NE(run.err.find("200000 groups: their covariance alone needs"), std::string::npos) << run.err;
}

}  // namespace
