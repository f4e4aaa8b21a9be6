#include "cli/run_binary.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace zutest {
namespace {

std::string temporaryDirectory() {
  static const std::string dir = [] {
    std::string pattern = "/tmp/zuvarta-cli-test-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    return pattern;
  }();
  return dir;
}

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

}  // namespace

std::string sourcePath(const std::string& relative) { return std::string(ZU_SOURCE_DIR) + "/" + relative; }

std::string writeTemporaryFile(const std::string& name, const std::string& text) {
  const std::string path = temporaryDirectory() + "/" + name;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  return path;
}

ProgramRun runZuvarta(const std::vector<std::string>& arguments, const std::string& input) {
  return runProgram(std::string(ZU_BINARY_DIR) + "/zuvarta", arguments, {}, input);
}

ProgramRun runProgram(const std::string& program, const std::vector<std::string>& arguments,
                      const std::vector<std::pair<std::string, std::string>>& environment, const std::string& input) {
  static int serial = 0;
  const std::string stem = temporaryDirectory() + "/run" + std::to_string(++serial);
  const std::string inPath = stem + ".in", outPath = stem + ".out", errPath = stem + ".err";
  {
    std::ofstream in(inPath, std::ios::binary | std::ios::trunc);
    in << input;
  }
  std::vector<std::string> argv0{program};
  argv0.insert(argv0.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& a : argv0) argv.push_back(a.data());
  argv.push_back(nullptr);

  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    const int in = open(inPath.c_str(), O_RDONLY);
    const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0 || err < 0) _exit(127);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    for (const auto& [name, value] : environment) setenv(name.c_str(), value.c_str(), 1);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  ProgramRun run;
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.out = slurp(outPath);
  run.err = slurp(errPath);
  return run;
}

ProgramRun loaderListing() {
  return runProgram(std::string(ZU_BINARY_DIR) + "/zuvarta", {"--help"}, {{"LD_TRACE_LOADED_OBJECTS", "1"}});
}

}  // namespace zutest
