// --plot: the simultaneous-interval plot, drawn by cairo, as PNG, SVG and PDF. The PNG is read
// back and its intervals counted by colour (red: significant, blue: not); the SVG holds the
// glyphs of every comparison's name; a bad ending or an unwritable path exits 2.
#include <gtest/gtest.h>

#include <cairo.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include <nlohmann/json.hpp>

#include "cli/run_binary.h"

namespace {

using nlohmann::json;
using zutest::runZuvarta;
using zutest::sourcePath;

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Bands of pixel rows holding a horizontal run of at least 30 pixels of the colour: one band per
// interval drawn in it.
int intervalBands(cairo_surface_t* image, unsigned red, unsigned green, unsigned blue) {
  const int width = cairo_image_surface_get_width(image), height = cairo_image_surface_get_height(image);
  const int stride = cairo_image_surface_get_stride(image);
  const unsigned char* data = cairo_image_surface_get_data(image);
  int bands = 0;
  bool previous = false;
  for (int y = 0; y < height; ++y) {
    const auto* row = reinterpret_cast<const std::uint32_t*>(data + y * stride);
    int run = 0, longest = 0;
    for (int x = 0; x < width; ++x) {
      const std::uint32_t p = row[x];
      auto near = [](unsigned a, unsigned b) { return (a > b ? a - b : b - a) <= 2; };
      const bool match = near((p >> 16) & 0xFF, red) && near((p >> 8) & 0xFF, green) && near(p & 0xFF, blue);
      run = match ? run + 1 : 0;
      longest = std::max(longest, run);
    }
    const bool now = longest >= 30;
    if (now && !previous) ++bands;
    previous = now;
  }
  return bands;
}

TEST(Plot, IntervalsAreDrawnInEveryFormat) {
  const std::vector<std::string> analysis = {"anova", sourcePath("data/chick_weights.csv"), "--response", "weight",
                                             "--group", "feed", "--method", "tukey"};
  auto withJson = analysis;
  withJson.push_back("--json");
  const auto data = runZuvarta(withJson);
  ASSERT_EQ(data.exitCode, 0) << data.err;
  const json comparisons = json::parse(data.out)["comparisons"];
  ASSERT_EQ(comparisons.size(), 15u);
  int significant = 0;
  std::size_t nameGlyphs = 0;
  for (const auto& c : comparisons) {
    significant += c["pAdjusted"].get<double>() < 0.05;
    for (const auto& label : c["labels"]) nameGlyphs += label.get<std::string>().size();
  }
  ASSERT_GT(significant, 0);
  ASSERT_LT(significant, 15);

  const std::string dir = std::filesystem::path(zutest::writeTemporaryFile("plot-dir-marker", "")).parent_path();
  for (const std::string ending : {"png", "svg", "pdf"}) {
    SCOPED_TRACE(ending);
    const std::string path = dir + "/intervals." + ending;
    std::filesystem::remove(path);
    auto arguments = analysis;
    arguments.insert(arguments.end(), {"--plot", path});
    const auto run = runZuvarta(arguments);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("Comparison "), std::string::npos);  // the report is printed as well
    ASSERT_TRUE(std::filesystem::exists(path));
    EXPECT_GT(std::filesystem::file_size(path), 2000u);
    const std::string bytes = readFile(path);
    if (ending == "png") {
      cairo_surface_t* image = cairo_image_surface_create_from_png(path.c_str());
      ASSERT_EQ(cairo_surface_status(image), CAIRO_STATUS_SUCCESS);
      EXPECT_EQ(cairo_image_surface_get_width(image), 760);
      EXPECT_EQ(cairo_image_surface_get_height(image), 64 + 26 * 15 + 60);
      EXPECT_EQ(intervalBands(image, 204, 26, 26), significant);       // red: significant
      EXPECT_EQ(intervalBands(image, 26, 64, 166), 15 - significant);  // blue: not
      cairo_surface_destroy(image);
    } else if (ending == "svg") {
      EXPECT_EQ(bytes.rfind("<?xml", 0), 0u);
      EXPECT_NE(bytes.find("<svg"), std::string::npos);
      // cairo writes text as glyph outlines placed by <use>: at least one per letter of the names.
      EXPECT_GE(count(bytes, "xlink:href=\"#glyph"), nameGlyphs);
    } else {
      EXPECT_EQ(bytes.rfind("%PDF", 0), 0u);
    }
  }
}

// Columns holding a vertical run of at least 15 pixels of the colour, grouped into bands: one
// band per mean drawn in it (its stem to the centre line and its point).
int stemBands(cairo_surface_t* image, unsigned red, unsigned green, unsigned blue) {
  const int width = cairo_image_surface_get_width(image), height = cairo_image_surface_get_height(image);
  const int stride = cairo_image_surface_get_stride(image);
  const unsigned char* data = cairo_image_surface_get_data(image);
  auto near = [](unsigned a, unsigned b) { return (a > b ? a - b : b - a) <= 2; };
  int bands = 0;
  bool previous = false;
  for (int x = 0; x < width; ++x) {
    int run = 0, longest = 0;
    for (int y = 0; y < height; ++y) {
      const std::uint32_t p = reinterpret_cast<const std::uint32_t*>(data + y * stride)[x];
      run = near((p >> 16) & 0xFF, red) && near((p >> 8) & 0xFF, green) && near(p & 0xFF, blue) ? run + 1 : 0;
      longest = std::max(longest, run);
    }
    const bool now = longest >= 15;
    if (now && !previous) ++bands;
    previous = now;
  }
  return bands;
}

// Analysis of means draws the decision chart: one stem per mean from the centre line, red for the
// means outside their decision limits.
TEST(Plot, AnalysisOfMeansDrawsTheDecisionChart) {
  const std::vector<std::string> analysis = {"anova", sourcePath("data/chick_weights.csv"), "--response", "weight",
                                             "--group", "feed", "--type", "anom"};
  auto withJson = analysis;
  withJson.push_back("--json");
  const auto data = runZuvarta(withJson);
  ASSERT_EQ(data.exitCode, 0) << data.err;
  int outside = 0;
  const json comparisons = json::parse(data.out)["comparisons"];
  for (const auto& c : comparisons) outside += c["pAdjusted"].get<double>() < 0.05;
  ASSERT_EQ(outside, 4);  // horsebean, linseed, sunflower, casein

  const std::string dir = std::filesystem::path(zutest::writeTemporaryFile("chart-dir-marker", "")).parent_path();
  const std::string png = dir + "/chart.png", svg = dir + "/chart.svg";
  for (const std::string& path : {png, svg}) {
    auto arguments = analysis;
    arguments.insert(arguments.end(), {"--plot", path});
    const auto run = runZuvarta(arguments);
    ASSERT_EQ(run.exitCode, 0) << run.err;
  }
  cairo_surface_t* image = cairo_image_surface_create_from_png(png.c_str());
  ASSERT_EQ(cairo_surface_status(image), CAIRO_STATUS_SUCCESS);
  EXPECT_EQ(cairo_image_surface_get_height(image), 460);
  EXPECT_EQ(stemBands(image, 204, 26, 26), outside);
  EXPECT_EQ(stemBands(image, 26, 64, 166), 6 - outside);
  cairo_surface_destroy(image);
  EXPECT_GE(count(readFile(svg), "xlink:href=\"#glyph"), std::string("horsebeanlinseedsoybeansunflowermeatmealcasein").size());
}

TEST(Plot, BadPathsExitTwo) {
  const std::vector<std::string> analysis = {"anova", sourcePath("data/plant_growth.csv"), "--response", "weight",
                                             "--group", "group", "--plot"};
  for (const std::string& path : {std::string("intervals.jpg"), std::string("/nonexistent/dir/intervals.png")}) {
    SCOPED_TRACE(path);
    auto arguments = analysis;
    arguments.push_back(path);
    const auto run = runZuvarta(arguments);
    EXPECT_EQ(run.exitCode, 2) << run.err;
    EXPECT_TRUE(run.out.empty()) << run.out;
    EXPECT_NE(run.err.find("--plot"), std::string::npos) << run.err;
  }
  const auto compare = runZuvarta({"compare", sourcePath("docs/examples/request.json"), "--plot", "x.gif"});
  EXPECT_EQ(compare.exitCode, 2);
}

}  // namespace
