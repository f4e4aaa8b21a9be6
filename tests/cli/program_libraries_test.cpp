// What the program maps at start. The MPI calls are a module of their own (zuvarta_mpi.so), opened
// only when a launcher started the process: the program itself starts without MPI and the
// libraries behind it, and when the module cannot be opened a launched process says why and exits
// 2 rather than running alone unnoticed. A build with the static runtime carries the host layer
// and the C++ runtime in the program and the module: neither libzuhost.so nor libstdc++.so is
// loaded for a command.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli/run_binary.h"

namespace {

using zutest::runProgram;
using zutest::sourcePath;

TEST(MpiModule, TheProgramStartsWithoutMpi) {
  const auto listing = zutest::loaderListing();
  ASSERT_EQ(listing.exitCode, 0) << listing.err;
  ASSERT_NE(listing.out.find("libc.so"), std::string::npos) << listing.out;  // the listing is a real one
  for (const std::string library : {"libmpi", "libopen-rte", "libopen-pal", "libhwloc", "libevent"}) {
    EXPECT_EQ(listing.out.find(library), std::string::npos) << library << " is loaded at start:\n" << listing.out;
  }
#ifdef ZU_MPI_BUILT
  EXPECT_TRUE(std::filesystem::exists(std::string(ZU_BINARY_DIR) + "/zuvarta_mpi.so"));
#else
  EXPECT_FALSE(std::filesystem::exists(std::string(ZU_BINARY_DIR) + "/zuvarta_mpi.so"));
#endif
}

// The program, and the module it opens for every command, without the shared host layer and C++
// runtime (static runtime) or with them.
TEST(ProgramStart, TheStaticRuntimeLeavesOutTheSharedHostAndCxxRuntime) {
  const auto listing = zutest::loaderListing();
  ASSERT_EQ(listing.exitCode, 0) << listing.err;
  ASSERT_NE(listing.out.find("libc.so"), std::string::npos) << listing.out;
  for (const std::string library : {"libzuhost.so", "libstdc++.so"}) {
#ifdef ZU_STATIC_RUNTIME_BUILT
    EXPECT_EQ(listing.out.find(library), std::string::npos) << library << " is loaded at start:\n" << listing.out;
#else
    EXPECT_NE(listing.out.find(library), std::string::npos) << library << " is not loaded at start:\n" << listing.out;
#endif
  }
  // The module's own needs, from its dynamic section.
  const auto needed = runProgram("/usr/bin/readelf", {"-d", std::string(ZU_BINARY_DIR) + "/libzuvarta.so.0"});
  ASSERT_EQ(needed.exitCode, 0) << needed.err;
  ASSERT_NE(needed.out.find("(NEEDED)"), std::string::npos) << needed.out;
#ifdef ZU_STATIC_RUNTIME_BUILT
  EXPECT_EQ(needed.out.find("libstdc++.so"), std::string::npos) << needed.out;
#else
  EXPECT_NE(needed.out.find("libstdc++.so"), std::string::npos) << needed.out;
#endif
}

// A copy of the program and its libraries in a directory where the module is missing, is not a
// library, or is another library, run as if a launcher had started it.
TEST(MpiModule, ALaunchedProcessWithoutTheModuleSaysWhyAndExits2) {
  const std::filesystem::path base =
      std::filesystem::path(zutest::writeTemporaryFile("mpi-module-dir-marker", "")).parent_path() / "mpi-lone";
  struct Case {
    const char* name;
    const char* moduleFrom;  // nullptr: no module file; "text": a file that is no library; else a library
    const char* reason;
  };
  const Case cases[] = {{"missing", nullptr, "zuvarta_mpi.so: cannot open shared object file"},
                        {"text", "text", "zuvarta_mpi.so: file too short"},
                        {"other", "zuvarta_plot.so", "zuvarta_mpi.so is not the MPI module of this build"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path dir = base / c.name;
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    for (const char* file : {"zuvarta", "libzuhost.so.0", "libzuvarta.so.0"}) {
      std::filesystem::copy_file(std::string(ZU_BINARY_DIR) + "/" + file, dir / file);
    }
    if (c.moduleFrom != nullptr && std::string(c.moduleFrom) == "text") {
      std::filesystem::copy_file(zutest::writeTemporaryFile("mpi-module-text", "x\n"), dir / "zuvarta_mpi.so");
    } else if (c.moduleFrom != nullptr) {
      std::filesystem::copy_file(std::string(ZU_BINARY_DIR) + "/" + c.moduleFrom, dir / "zuvarta_mpi.so");
    }
    // The copied host layer first (the program's own run path names the build directory).
    const auto run = runProgram((dir / "zuvarta").string(), {"compare", sourcePath("docs/examples/request.json"), "--json"},
                                {{"LD_LIBRARY_PATH", dir.string()}, {"OMPI_COMM_WORLD_SIZE", "2"}});
#ifdef ZU_MPI_BUILT
    EXPECT_EQ(run.exitCode, 2) << run.err;
    EXPECT_NE(run.err.find("cannot run as several processes: cannot load the MPI module: "), std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
#else
    // A build without MPI runs alone whatever the environment says.
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("\"comparisons\""), std::string::npos) << run.out;
#endif
  }
}

}  // namespace
