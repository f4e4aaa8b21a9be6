// The plots are drawn by a module of their own (zuvarta_plot.so), opened only when a plot is asked
// for: the program itself starts without cairo and the font libraries, and when the module cannot
// be opened the plot fails with the loader's reason while the rest of the output is still given.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/run_binary.h"

namespace {

using zutest::runProgram;
using zutest::sourcePath;

// What the program maps at start.
TEST(PlotModule, TheProgramStartsWithoutTheDrawingLibraries) {
  const auto listing = zutest::loaderListing();
  ASSERT_EQ(listing.exitCode, 0) << listing.err;
  ASSERT_NE(listing.out.find("libc.so"), std::string::npos) << listing.out;  // the listing is a real one
  for (const std::string library : {"libcairo", "libfontconfig", "libfreetype", "libpixman", "libpng"}) {
    EXPECT_EQ(listing.out.find(library), std::string::npos) << library << " is loaded at start:\n" << listing.out;
  }
  EXPECT_TRUE(std::filesystem::exists(std::string(ZU_BINARY_DIR) + "/zuvarta_plot.so"));
}

// A copy of the program in a directory without the module (nor a ../lib holding it): every plot
// fails with exit 2 naming the plot and why the module did not load; the report is printed whole.
TEST(PlotModule, WithoutTheModuleThePlotFailsAndTheReportIsStillPrinted) {
  const std::filesystem::path base =
      std::filesystem::path(zutest::writeTemporaryFile("module-dir-marker", "")).parent_path() / "lone";
  struct Case {
    const char* name;
    const char* moduleText;  // nullptr: no module file at all; otherwise a file that is no library
    const char* reason;      // in the loader's message
  };
  const Case cases[] = {{"missing", nullptr, "No such file or directory"},
                        {"broken", "not a shared object\n", "zuvarta_plot.so"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path dir = base / c.name / "bin";
    std::filesystem::create_directories(dir);
    const std::filesystem::path program = dir / "zuvarta";
    std::filesystem::copy_file(std::string(ZU_BINARY_DIR) + "/zuvarta", program,
                               std::filesystem::copy_options::overwrite_existing);
    // The library module beside the copy, where the program looks first: a sanitizer build's
    // loader, whose dlopen is intercepted, would not search the build directory for it by name.
    std::filesystem::copy_file(std::string(ZU_BINARY_DIR) + "/libzuvarta.so.0", dir / "libzuvarta.so.0",
                               std::filesystem::copy_options::overwrite_existing);
    if (c.moduleText != nullptr) {
      const std::string module = zutest::writeTemporaryFile(std::string("broken-module-") + c.name, c.moduleText);
      std::filesystem::copy_file(module, dir / "zuvarta_plot.so", std::filesystem::copy_options::overwrite_existing);
    }
    const std::string plot = (dir / "intervals.png").string();
    const std::vector<std::vector<std::string>> commands = {
        {"anova", sourcePath("data/plant_growth.csv"), "--response", "weight", "--group", "group", "--plot", plot},
        {"compare", sourcePath("docs/examples/request.json"), "--json", "--plot", plot}};
    for (const auto& arguments : commands) {
      SCOPED_TRACE(arguments[0]);
      const auto run = runProgram(program.string(), arguments);
      EXPECT_EQ(run.exitCode, 2) << run.err;
      EXPECT_FALSE(std::filesystem::exists(plot));
      EXPECT_NE(run.err.find("--plot: " + plot + " not drawn: cannot load the plotting module: "), std::string::npos)
          << run.err;
      EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
      if (c.moduleText != nullptr) {
        // A module that is there but does not load: its own failure is the reason, not the other place.
        EXPECT_EQ(run.err.find("../lib"), std::string::npos) << run.err;
      }
      if (arguments[0] == "anova") {
        EXPECT_NE(run.out.find("Comparison "), std::string::npos) << run.out;
      } else {
        const auto out = nlohmann::json::parse(run.out, nullptr, false);
        ASSERT_FALSE(out.is_discarded()) << run.out;
        EXPECT_EQ(out["comparisons"].size(), 3u);
      }
    }
  }
}

}  // namespace
