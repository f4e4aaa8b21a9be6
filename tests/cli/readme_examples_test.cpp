// The examples of README.md are what the program prints: every `build/zuvarta ...  # VALUE` line
// whose comment is a number prints exactly that value, every console block prints exactly the
// text shown under its command, and every other command runs with exit 0 (so a file it names
// exists). Paths in the commands are read from the source tree.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "cli/run_binary.h"

namespace {

std::vector<std::string> words(const std::string& command) {
  std::istringstream in(command);
  std::vector<std::string> out;
  for (std::string w; in >> w;) {
    // Repository paths, as the README runs them from the repository root.
    if (std::filesystem::exists(zutest::sourcePath(w)) && w.find('/') != std::string::npos) w = zutest::sourcePath(w);
    out.push_back(w);
  }
  return out;
}

bool isNumber(const std::string& text) {
  char* end = nullptr;
  std::strtod(text.c_str(), &end);
  return !text.empty() && end == text.c_str() + text.size();
}

TEST(Readme, ExamplesPrintWhatTheReadmeShows) {
  std::ifstream in(zutest::sourcePath("README.md"));
  ASSERT_TRUE(in.good()) << "README.md";
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  const std::string program = "build/zuvarta ";
  int commands = 0, values = 0, consoles = 0;
  bool inSh = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (line.rfind("```", 0) == 0) inSh = line == "```sh";
    if (line == "```console" && i + 1 < lines.size() && lines[i + 1].rfind("$ " + program, 0) == 0) {
      // A console block: the command, then its exact output up to the closing fence.
      const std::string command = lines[i + 1].substr(2 + program.size());
      std::string expected;
      std::size_t j = i + 2;
      for (; j < lines.size() && lines[j] != "```"; ++j) expected += lines[j] + "\n";
      const auto run = zutest::runZuvarta(words(command));
      EXPECT_EQ(run.exitCode, 0) << command << "\n" << run.err;
      EXPECT_EQ(run.out, expected) << command;
      ++consoles;
      i = j;
      continue;
    }
    if (!inSh || line.rfind(program, 0) != 0) continue;
    std::string command = line.substr(program.size()), comment;
    if (const std::size_t hash = command.find("  #"); hash != std::string::npos) {
      comment = command.substr(hash + 3);
      command = command.substr(0, hash);
      comment.erase(0, comment.find_first_not_of(' '));
    }
    const auto run = zutest::runZuvarta(words(command));
    EXPECT_EQ(run.exitCode, 0) << command << "\n" << run.err;
    ++commands;
    if (isNumber(comment)) {
      EXPECT_EQ(run.out, comment + "\n") << command;
      ++values;
    }
  }
  // The README's examples as counted when this test was written: a change in their number is
  // deliberate, not a parse that silently stopped finding them.
  EXPECT_EQ(commands, 12);
  EXPECT_EQ(values, 4);
  EXPECT_EQ(consoles, 5);
}

}  // namespace
