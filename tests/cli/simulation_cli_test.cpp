// The simulation method through the command line: the simulated critical value against the exact
// distribution, reproducibility by seed, the "simulation" object, refusal of bad simulation
// inputs, and Ctrl-C stopping a long run cleanly.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/run_binary.h"

namespace {

using nlohmann::json;
using zutest::runZuvarta;

// Four means of variance 1 each, independent, 20 error degrees of freedom: the all-pairs maximum
// is the studentized range over sqrt(2), the versus-control maximum the one-factor maximum with
// loadings 1/sqrt(2).
json fourMeans(const std::string& type, const json& extra) {
  json request = {{"k", 4},
                  {"estimates", {1.0, 2.0, 3.0, 4.5}},
                  {"covariance", {1, 0, 1, 0, 0, 1, 0, 0, 0, 1}},
                  {"df", 20},
                  {"comparisonType", type},
                  {"method", "simulate"}};
  for (const auto& [key, value] : extra.items()) request[key] = value;
  return request;
}

json compareJson(const json& request) {
  const auto run = runZuvarta({"compare", "-", "--json"}, request.dump());
  EXPECT_EQ(run.exitCode, 0) << run.err;
  return run.exitCode == 0 ? json::parse(run.out) : json();
}

double distCdf(const std::vector<std::string>& arguments) {
  const auto run = runZuvarta(arguments);
  EXPECT_EQ(run.exitCode, 0) << run.err;
  return run.exitCode == 0 ? std::stod(run.out) : NAN;
}

const char* kPlantGrowth = "data/plant_growth.csv";

// The run is sized so that the true coverage of the simulated critical value, F(q), misses
// 1 - alpha by more than the accuracy only with the miss probability (1 %); with a fixed seed the
// outcome is fixed, so the check is deterministic. F is the exact distribution of the maximum.
TEST(SimulationCli, CriticalValueCoverageWithinAccuracy) {
  struct Case {
    const char* name;
    double accuracy;
    double coverage;  // F at the simulated critical value
  };
  std::vector<Case> cases;
  {
    const json out = compareJson(fourMeans("pairs", {{"seed", 11}, {"accuracy", 0.005}}));
    const double q = out["simulation"]["criticalValue"].get<double>();
    cases.push_back({"pairs", 0.005,
                     distCdf({"dist", "range", "--k", "4", "--df", "20", "--cdf", std::to_string(q * std::sqrt(2.0))})});
  }
  {
    const json out = compareJson(fourMeans("control", {{"seed", 5}, {"accuracy", 0.003}}));
    const double q = out["simulation"]["criticalValue"].get<double>();
    cases.push_back({"control", 0.003,
                     distCdf({"dist", "dunnett", "--lambda", "0.7071067811865476", "--mult", "3", "--df", "20", "--cdf",
                              std::to_string(q)})});
  }
  {
    const auto run = runZuvarta({"anova", zutest::sourcePath(kPlantGrowth), "--response", "weight", "--group", "group",
                                 "--method", "simulate", "--seed", "7", "--accuracy", "0.004", "--json"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const json out = json::parse(run.out);
    const double q = out["simulation"]["criticalValue"].get<double>();
    // Three groups of ten: the studentized range of 3 means on 27 degrees of freedom.
    cases.push_back({"anova pairs", 0.004,
                     distCdf({"dist", "range", "--k", "3", "--df", "27", "--cdf", std::to_string(q * std::sqrt(2.0))})});
  }
  for (const Case& c : cases) {
    EXPECT_NEAR(c.coverage, 0.95, c.accuracy) << c.name;
  }
}

TEST(SimulationCli, SameSeedSameOutputOtherSeedOther) {
  const json request = fourMeans("pairs", {{"seed", 123}});
  const auto first = runZuvarta({"compare", "-", "--json"}, request.dump());
  const auto second = runZuvarta({"compare", "-", "--json"}, request.dump());
  ASSERT_EQ(first.exitCode, 0) << first.err;
  EXPECT_EQ(first.out, second.out);
  json other = request;
  other["seed"] = 124;
  const json a = json::parse(first.out), b = compareJson(other);
  EXPECT_NE(a["criticalValue"].get<double>(), b["criticalValue"].get<double>());
  // The text report as well.
  const auto text1 = runZuvarta({"compare", "-"}, request.dump());
  const auto text2 = runZuvarta({"compare", "-"}, request.dump());
  EXPECT_EQ(text1.out, text2.out);
}

TEST(SimulationCli, SimulationObjectAndReport) {
  // A given size: the accuracy in force is the one it attains, z sqrt(alpha (1 - alpha) / (n + 2))
  // with z = Phi^-1(0.995).
  const json request = fourMeans("pairs", {{"seed", -42}, {"sampleSize", 20000}});
  const json out = compareJson(request);
  ASSERT_TRUE(out.contains("simulation"));
  const json& s = out["simulation"];
  std::vector<std::string> keys;
  for (const auto& [key, value] : s.items()) keys.push_back(key);
  // The parser orders keys by name.
  EXPECT_EQ(keys, (std::vector<std::string>{"accuracy", "criticalValue", "sampleSize", "seed", "totalSamples"}));
  EXPECT_EQ(s["seed"].get<int>(), -42);
  EXPECT_EQ(s["sampleSize"].get<double>(), 20000.0);
  EXPECT_GE(s["totalSamples"].get<double>(), 20000.0);
  EXPECT_NEAR(s["accuracy"].get<double>(), 2.5758293035489004 * std::sqrt(0.05 * 0.95 / 20002.0), 1e-9);
  EXPECT_EQ(s["criticalValue"].get<double>(), out["criticalValue"].get<double>());
  EXPECT_EQ(out["method"], "simulate");

  // Defaults: accuracy 0.005 and miss probability 0.01 give about 12605 samples at alpha 0.05.
  const json defaults = compareJson(fourMeans("pairs", {}));
  EXPECT_EQ(defaults["simulation"]["accuracy"].get<double>(), 0.005);
  EXPECT_NEAR(defaults["simulation"]["sampleSize"].get<double>(), 12605, 2);
  EXPECT_EQ(defaults["simulation"]["seed"].get<int>(), 0);

  const auto text = runZuvarta({"compare", "-"}, request.dump());
  ASSERT_EQ(text.exitCode, 0) << text.err;
  EXPECT_NE(text.out.find("Method: simulation ("), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("seed -42"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find(" samples, accuracy "), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("(simulated)"), std::string::npos) << text.out;

  // No simulation object for another method.
  json exact = request;
  exact["method"] = "exact";
  EXPECT_FALSE(compareJson(exact).contains("simulation"));
}

TEST(SimulationCli, BadSimulationInputsExitTwoNamingTheField) {
  struct Case {
    const char* key;
    json value;
  };
  const std::vector<Case> cases = {
      {"alpha", 0},           {"alpha", 1.5},         {"accuracy", 0},         {"accuracy", 1},
      {"missProbability", -0.1}, {"missProbability", 1}, {"sampleSize", 0.5},   {"sampleSize", 10.5},
      {"sampleSize", -3},     {"sampleSize", "many"}, {"sampleSize", 1e300},   {"seed", 3000000000.0},
      // Beyond what the simulation can draw: 2^31 - 1 blocks of 315158, or one block of 2^31 - 1.
      {"sampleSize", 1e15},   {"accuracy", 1e-9},     {"blockSize", 2},
  };
  for (const Case& c : cases) {
    const auto run = runZuvarta({"compare", "-", "--json"}, fourMeans("pairs", {{c.key, c.value}}).dump());
    EXPECT_EQ(run.exitCode, 2) << c.key << " " << c.value.dump();
    EXPECT_NE(run.err.find(c.key), std::string::npos) << run.err;
    EXPECT_TRUE(run.out.empty()) << run.out;
  }
  for (const char* accuracy : {"0", "1", "-0.2", "x"}) {
    const auto run = runZuvarta({"anova", zutest::sourcePath(kPlantGrowth), "--response", "weight", "--group", "group",
                                 "--method", "simulate", "--accuracy", accuracy});
    EXPECT_EQ(run.exitCode, 2) << accuracy;
    EXPECT_NE(run.err.find("--accuracy"), std::string::npos) << run.err;
  }
}

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs the program with stderr on a new terminal (a pseudo-terminal) and stdout to a file; returns
// the exit status (-1 when it could not be run) and what stdout got.
std::pair<int, std::string> runWithTerminalStderr(const std::vector<std::string>& arguments) {
  const std::string outPath = zutest::writeTemporaryFile("terminal.out", "");
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return {-1, ""};
  const std::string slavePath = ptsname(master);
  const std::string program = std::string(ZU_BINARY_DIR) + "/zuvarta";
  const pid_t child = fork();
  if (child < 0) return {-1, ""};
  if (child == 0) {
    const int slave = open(slavePath.c_str(), O_RDWR | O_NOCTTY);
    const int out = open(outPath.c_str(), O_WRONLY | O_TRUNC);
    if (slave < 0 || out < 0 || dup2(slave, 2) < 0 || dup2(out, 1) < 0) _exit(99);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(98);
  }
  // Drain the terminal so that the program never blocks writing to it.
  char buffer[4096];
  int status = 0;
  while (waitpid(child, &status, WNOHANG) == 0) {
    pollfd poll{master, POLLIN, 0};
    if (::poll(&poll, 1, 20) > 0 && read(master, buffer, sizeof buffer) < 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  close(master);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, readFile(outPath)};
}

// On a terminal the command asks the library for progress reports for its bar; that must change
// nothing the command prints.
TEST(SimulationCli, TerminalStderrChangesNoOutput) {
  const std::string request = zutest::writeTemporaryFile("terminal.json", fourMeans("control", {{"seed", 9}}).dump());
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"compare", request, "--json"}, std::vector<std::string>{"compare", request}}) {
    const auto plain = runZuvarta(arguments);
    ASSERT_EQ(plain.exitCode, 0) << plain.err;
    const auto [code, out] = runWithTerminalStderr(arguments);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(out, plain.out);
  }
}

// A run far longer than the test: SIGINT after half a second must stop it with the documented
// status and message and nothing on stdout. The bound of 60 s only keeps a hang from blocking the
// suite; it is not a timing claim.
TEST(SimulationCli, InterruptStopsALongRunCleanly) {
  const std::string request =
      zutest::writeTemporaryFile("interrupt.json", fourMeans("pairs", {{"seed", 1}, {"sampleSize", 1e12}}).dump());
  const std::string outPath = zutest::writeTemporaryFile("interrupt.out", "");
  const std::string errPath = zutest::writeTemporaryFile("interrupt.err", "");
  const std::string program = std::string(ZU_BINARY_DIR) + "/zuvarta";
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int out = open(outPath.c_str(), O_WRONLY | O_TRUNC);
    const int err = open(errPath.c_str(), O_WRONLY | O_TRUNC);
    if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(99);
    execl(program.c_str(), program.c_str(), "compare", request.c_str(), "--json", static_cast<char*>(nullptr));
    _exit(98);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ASSERT_EQ(kill(child, SIGINT), 0);
  int status = 0;
  pid_t done = 0;
  const auto start = std::chrono::steady_clock::now();
  while ((done = waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() - start < std::chrono::seconds(60)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (done == 0) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    FAIL() << "the program did not end after SIGINT";
  }
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WEXITSTATUS(status), 130);
  EXPECT_NE(readFile(errPath).find("interrupted"), std::string::npos) << readFile(errPath);
  EXPECT_EQ(readFile(outPath), "");
}

}  // namespace
