// Runs the built command-line program as a user would: its own process, arguments passed as they
// are (no shell), optional standard input, and its exit status, standard output and standard
// error captured separately.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace zutest {

struct ProgramRun {
  int exitCode = -1;  // the exit status, or 128 + signal when the program was killed
  std::string out;
  std::string err;
};

// Runs ZU_BINARY_DIR/zuvarta with the arguments; input, when given, is its standard input.
ProgramRun runZuvarta(const std::vector<std::string>& arguments, const std::string& input = "");

// Runs the program at that path the same way, with the environment variables set besides the
// caller's own.
ProgramRun runProgram(const std::string& program, const std::vector<std::string>& arguments,
                      const std::vector<std::pair<std::string, std::string>>& environment = {},
                      const std::string& input = "");

// The dynamic loader's own listing of every object the built program maps at start
// (LD_TRACE_LOADED_OBJECTS: it lists them and stops before main).
ProgramRun loaderListing();

// A path under the source tree (ZU_SOURCE_DIR), e.g. "data/plant_growth.csv".
std::string sourcePath(const std::string& relative);

// Writes text to a fresh file in the test's temporary directory and returns its path.
std::string writeTemporaryFile(const std::string& name, const std::string& text);

}  // namespace zutest
