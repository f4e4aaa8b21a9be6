// zuvarta dist through the real program: the classical families against mpmath and published
// values, the maximum-statistic families against published tables and the committed mpmath
// reference (data/reference/maxdist_reference.csv), --precise, --json, --batch, and bad
// parameters (exit 2 with a message naming the option).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "run_binary.h"
#include "support/csv_rows.h"

namespace {

std::vector<double> numbersOf(const std::string& text) {
  std::vector<double> v;
  std::stringstream s(text);
  std::string line;
  while (std::getline(s, line)) v.push_back(line == "nan" ? NAN : std::strtod(line.c_str(), nullptr));
  return v;
}

std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> out;
  std::stringstream s(text);
  std::string item;
  while (std::getline(s, item, separator)) out.push_back(item);
  return out;
}

std::string join(const std::vector<std::string>& items, const std::string& separator) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) out += (i ? separator : "") + items[i];
  return out;
}

// One value from the program, which must succeed.
double single(std::vector<std::string> args) {
  args.insert(args.begin(), "dist");
  const auto run = zutest::runZuvarta(args);
  EXPECT_EQ(run.exitCode, 0) << join(args, " ") << "\n" << run.err;
  const auto v = numbersOf(run.out);
  EXPECT_EQ(v.size(), 1u) << join(args, " ") << "\n" << run.out;
  return v.empty() ? NAN : v[0];
}

}  // namespace

// Values of the classical families: closed forms, the published 5 % points, and the mpmath
// tables of the library's own accuracy tests (data/reference/dist_*.csv).
TEST(DistCommand, ClassicalFamilies) {
  struct Case {
    std::vector<std::string> args;
    double expected;
  } cases[] = {
      {{"normal", "--quantile", "0.975"}, 1.959963984540054},
      {{"t", "--df", "20", "--quantile", "0.975"}, 2.0859634472658644},  // mpmath (dist_f_t.csv)
      {{"t", "--df", "inf", "--cdf", "1.96"}, 0.9750021048517795},       // Phi(1.96)
      {{"chisq", "--df", "1", "--cdf", "3.841458820694124"}, 0.95},
      {{"chisq", "--df", "1", "--quantile", "0.95"}, 3.841458820694124},
      {{"f", "--df1", "1", "--df2", "20", "--quantile", "0.95"}, 4.3512435033292886},  // mpmath
      {{"f", "--df1", "3", "--df2", "inf", "--cdf", "1"}, 0.6083748237289110},          // P(chi2_3 <= 3)
      {{"beta", "--a", "2", "--b", "3", "--cdf", "0.5"}, 0.6875},                         // 11/16
      {{"beta", "--a", "2", "--b", "2", "--quantile", "0.5"}, 0.5},
      {{"gamma", "--shape", "1", "--cdf", "1"}, 0.6321205588285577},  // 1 - 1/e
  };
  for (const auto& c : cases) EXPECT_NEAR(single(c.args) / c.expected, 1.0, 1e-12) << join(c.args, " ");
}

// Both tails of the classical families through the program, against the committed mpmath table
// data/reference/dist_tails.csv (generator data/reference/gen/gen_dist_tails.py): probabilities
// down to 1e-300 and quantiles at p from 1e-300 to 1 - 2^-53, each within the row's relative
// tolerance. Among the rows are the faults this guards against: lower-tail t and F quantiles at
// p = 1e-20 (were nan and 0), the t probability at -1e10 (was 0), the F quantile with infinite
// denominator degrees of freedom (failed), and the normal quantile near 1/2 (2e-5 relative).
TEST(DistCommand, ClassicalTailsAgainstMpmath) {
  struct Group {
    std::vector<std::string> command;
    std::vector<std::string> arguments;
    std::vector<double> expected, tolerance;
    std::vector<int> lines;
  };
  std::map<std::string, Group> groups;
  std::vector<std::string> order;
  std::size_t rows = 0;
  zutest::forEachCsvRow(zutest::sourcePath("data/reference/dist_tails.csv"),
                        [&](const std::vector<std::string>& f, int line, const std::string& text) {
    ASSERT_EQ(f.size(), 7u) << "dist_tails.csv line " << line << ": " << text;
    const std::string key = f[0] + " " + f[1] + " " + f[2] + " " + f[3];
    if (groups.find(key) == groups.end()) {
      std::vector<std::string> command = {"dist", f[0]};
      if (f[0] == "t" || f[0] == "chisq") command.insert(command.end(), {"--df", f[1]});
      if (f[0] == "f") command.insert(command.end(), {"--df1", f[1], "--df2", f[2]});
      if (f[0] == "beta") command.insert(command.end(), {"--a", f[1], "--b", f[2]});
      if (f[0] == "gamma") command.insert(command.end(), {"--shape", f[1]});
      groups[key].command = command;
      order.push_back(key);
    }
    auto& g = groups[key];
    g.arguments.push_back(f[4]);
    g.expected.push_back(std::strtod(f[5].c_str(), nullptr));
    g.tolerance.push_back(std::strtod(f[6].c_str(), nullptr));
    g.lines.push_back(line);
    ++rows;
  });
  ASSERT_GE(rows, 600u) << "data/reference/dist_tails.csv is missing or incomplete";
  struct Worst {
    double error = 0, ratio = 0;
    int line = 0;
  };
  std::map<std::string, Worst> worst;  // "family mode"
  for (const auto& key : order) {
    const auto& g = groups[key];
    auto args = g.command;
    const std::string mode = key.substr(key.rfind(' ') + 1);
    args.insert(args.end(), {"--" + mode, join(g.arguments, ",")});
    const auto run = zutest::runZuvarta(args);
    EXPECT_EQ(run.exitCode, 0) << join(args, " ") << "\n" << run.err;
    auto got = numbersOf(run.out);
    EXPECT_EQ(got.size(), g.expected.size()) << join(args, " ") << "\n" << run.out;
    got.resize(g.expected.size(), NAN);
    for (std::size_t i = 0; i < got.size(); ++i) {
      // a NaN against a number is an infinite error
      const double error = g.expected[i] == 0.0 ? std::fabs(got[i])
                                                : std::fabs(got[i] - g.expected[i]) / std::fabs(g.expected[i]);
      const double shown = std::isnan(error) ? INFINITY : error;
      EXPECT_LE(shown, g.tolerance[i]) << join(g.command, " ") << " --" << mode << " " << g.arguments[i] << " gave "
                                       << got[i] << ", mpmath " << g.expected[i] << " (dist_tails.csv line "
                                       << g.lines[i] << ")";
      auto& w = worst[g.command[1] + " " + mode];
      if (shown >= w.error) w = {shown, shown / g.tolerance[i], g.lines[i]};
    }
  }
  for (const auto& [name, w] : worst)
    std::printf("%-16s Max = %.3g relative (%.2f of its tolerance), worst at dist_tails.csv line %d\n", name.c_str(),
                w.error, w.ratio, w.line);
  EXPECT_EQ(worst.size(), 12u);  // six families, cdf and quantile each
}

// A quantile needs 0 < p < 1 (p = 0 and p = 1 are the ends of the support), for every family;
// a missing required parameter is named rather than given a default (t without --df used to mean
// infinite degrees of freedom). Exit 2, one line, nothing on standard output.
TEST(DistCommand, ProbabilityOutsideTheOpenIntervalAndMissingParameters) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"t", "--df", "3", "--quantile", "95"}, "--quantile: '95': p must lie in (0, 1)"},
      {{"normal", "--quantile", "0.5,0"}, "--quantile: '0': p must lie in (0, 1)"},
      {{"chisq", "--df", "2", "--quantile", "1"}, "--quantile: '1': p must lie in (0, 1)"},
      {{"beta", "--a", "2", "--b", "3", "--quantile", "-1e-300"}, "p must lie in (0, 1)"},
      {{"range", "--k", "3", "--quantile", "1"}, "p must lie in (0, 1)"},
      {{"t", "--quantile", "0.5"}, "--df is required"},
      {{"t", "--cdf", "1"}, "--df is required"},
      {{"chisq", "--cdf", "1"}, "--df is required"},
      {{"f", "--df1", "2", "--cdf", "1"}, "--df2 is required"},
      {{"f", "--df2", "inf", "--cdf", "1"}, "--df1 is required"},
      {{"beta", "--a", "2", "--cdf", "0.5"}, "--b is required"},
      {{"gamma", "--quantile", "0.5"}, "--shape is required"},
      {{"f", "--df1", "3e9", "--df2", "4", "--cdf", "1"}, "--df1 must be at most 2147483647"},
  };
  for (const auto& c : cases) {
    auto args = c.args;
    args.insert(args.begin(), "dist");
    const auto run = zutest::runZuvarta(args);
    EXPECT_EQ(run.exitCode, 2) << join(args, " ");
    EXPECT_TRUE(run.out.empty()) << join(args, " ") << ": " << run.out;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << join(args, " ") << ": " << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << join(args, " ") << ": " << run.err;
  }
  // --df inf stays allowed where the limit exists, and a quantile beyond the double range is a
  // failed evaluation, not a number (t with half a degree of freedom at 1e-300 is about -1e600).
  EXPECT_NEAR(single({"t", "--df", "inf", "--quantile", "0.975"}), 1.959963984540054, 1e-15);
  const auto beyond = zutest::runZuvarta({"dist", "t", "--df", "0.5", "--quantile", "1e-300"});
  EXPECT_EQ(beyond.exitCode, 1);
  EXPECT_EQ(beyond.out, "nan\n");
}

// 5 % critical values from published tables (3 decimals; the library's own critical value is
// good to its root finder's 1e-5 in probability) and closed forms.
TEST(DistCommand, MaximumFamiliesAgainstPublishedTables) {
  struct Case {
    std::vector<std::string> args;
    double expected, tolerance;
  } cases[] = {
      // Studentized range, upper 5 % points (Harter 1960; Tukey's tables).
      {{"range", "--k", "3", "--df", "10", "--quantile", "0.95"}, 3.877, 6e-4},
      {{"range", "--k", "3", "--quantile", "0.95"}, 3.314, 6e-4},
      {{"range", "--k", "10", "--df", "20", "--quantile", "0.95"}, 5.008, 6e-4},
      // Dunnett (1955, 1964), 3 treatments against a control, equal sizes (loadings sqrt 1/2).
      {{"dunnett", "--lambda", "0.7071067811865476", "--mult", "3", "--df", "20", "--quantile", "0.95"}, 2.54, 6e-3},
      {{"dunnett", "--lambda", "0.7071067811865476", "--mult", "3", "--quantile", "0.95"}, 2.35, 6e-3},
      {{"dunnett", "--lambda", "0.7071067811865476", "--mult", "3", "--sides", "1", "--df", "20", "--quantile",
        "0.95"},
       2.19, 6e-3},
      {{"dunnett", "--lambda", "0.7071067811865476", "--mult", "3", "--sides", "1", "--quantile", "0.95"}, 2.06, 6e-3},
      // Analysis of means, k = 3, infinite df (Nelson 1983): 2.34.
      {{"anom", "--k", "3", "--quantile", "0.95"}, 2.34, 6e-3},
      // Closed forms at infinite df: two means, (2 Phi(c) - 1)^2 = 0.95, and a range of two.
      {{"smm", "--m", "2", "--quantile", "0.95"}, 2.2364766445577920, 2e-5},
      {{"group-range", "--sizes", "2", "--quantile", "0.95"}, 2.7718076242493663, 2e-5},  // sqrt2 z_0.975
      {{"anom", "--k", "2", "--quantile", "0.95"}, 1.959963984540054, 2e-5},
  };
  for (const auto& c : cases) EXPECT_NEAR(single(c.args), c.expected, c.tolerance) << join(c.args, " ");
}

namespace {

// The command line of a reference row's family and parameters, or empty when the program has no
// options for it (unequal-scale ranges).
std::vector<std::string> commandOf(const std::vector<std::string>& f) {
  const std::string& family = f[0];
  const std::string& nu = f[1];
  auto commas = [](std::string s) {
    for (char& c : s)
      if (c == ':') c = ',';
    return s;
  };
  std::vector<std::string> args = {"dist"};
  if (family == "range") {
    args.insert(args.end(), {"range", "--k", f[3]});
  } else if (family == "grouprange") {
    args.insert(args.end(), {"group-range", "--sizes", commas(f[3])});
    if (!f[4].empty()) args.insert(args.end(), {"--mult", commas(f[4])});
  } else if (family == "anom") {
    if (f[4].empty()) {
      args.insert(args.end(), {"anom", "--k", f[3]});
    } else {  // weights with multiplicities: one weight per mean
      const auto w = split(f[3], ':'), m = split(f[4], ':');
      std::vector<std::string> each;
      for (std::size_t i = 0; i < w.size(); ++i)
        for (int j = 0; j < std::atoi(m[i].c_str()); ++j) each.push_back(w[i]);
      args.insert(args.end(), {"anom", "--k", std::to_string(each.size()), "--weights", join(each, ",")});
    }
  } else if (family == "dunnett") {
    args.insert(args.end(), {"dunnett", "--lambda", commas(f[3]), "--sides", f[2]});
    if (!f[4].empty()) args.insert(args.end(), {"--mult", commas(f[4])});
  } else if (family == "smm") {
    double total = 0;
    for (const auto& m : split(f[4], ':')) total += std::strtod(m.c_str(), nullptr);
    if (total != std::trunc(total)) return {};
    args.insert(args.end(), {"smm", "--m", std::to_string(static_cast<long>(total)), "--sigma", commas(f[3]),
                             "--mult", commas(f[4])});
  } else {
    return {};
  }
  if (nu != "inf") args.insert(args.end(), {"--df", nu});
  return args;
}

struct ReferenceGroup {
  std::vector<std::string> command;
  std::vector<std::string> arguments;  // c of p rows, p of q rows
  std::vector<double> expected;        // p of p rows, c of q rows
};

// Reference rows grouped by family and parameters, separately for p and q rows, at most
// `perFamily` groups of each kind per family.
std::vector<ReferenceGroup> referenceGroups(const std::string& kind, std::size_t perFamily) {
  std::map<std::string, ReferenceGroup> groups;
  std::map<std::string, std::size_t> perFamilyCount;
  std::vector<std::string> order;
  zutest::forEachCsvRow(zutest::sourcePath("data/reference/maxdist_reference.csv"),
                        [&](std::vector<std::string> f, int, const std::string&) {
    if (f.size() == 7) f.push_back("");
    if (f.size() != 8 || f[7] != kind) return;
    const auto command = commandOf(f);
    if (command.empty()) return;
    const std::string key = join(command, " ");
    if (groups.find(key) == groups.end()) {
      if (perFamilyCount[f[0]] >= perFamily) return;
      ++perFamilyCount[f[0]];
      order.push_back(key);
      groups[key].command = command;
    }
    auto& g = groups[key];
    g.arguments.push_back(kind == "p" ? f[5] : f[6]);
    g.expected.push_back(std::strtod((kind == "p" ? f[6] : f[5]).c_str(), nullptr));
  });
  std::vector<ReferenceGroup> out;
  for (const auto& key : order) out.push_back(groups[key]);
  return out;
}

std::vector<double> runGroup(const ReferenceGroup& g, const std::string& option, bool precise) {
  auto args = g.command;
  args.insert(args.end(), {option, join(g.arguments, ",")});
  if (precise) args.push_back("--precise");
  const auto run = zutest::runZuvarta(args);
  EXPECT_EQ(run.exitCode, 0) << join(args, " ") << "\n" << run.err;
  auto v = numbersOf(run.out);
  EXPECT_EQ(v.size(), g.expected.size()) << join(args, " ") << "\n" << run.out;
  v.resize(g.expected.size(), NAN);
  return v;
}

}  // namespace

// Probabilities at the reference points: the distributions' integration tolerances (1e-8 to
// 1e-10 in P; the analysis-of-means family about 3e-7 at its worst) keep them within 1e-6.
TEST(DistCommand, MaximumFamilyProbabilitiesAgainstMpmath) {
  const auto groups = referenceGroups("p", 4);
  ASSERT_GE(groups.size(), 10u) << "data/reference/maxdist_reference.csv has too few probability rows";
  for (const auto& g : groups) {
    const auto got = runGroup(g, "--cdf", false);
    for (std::size_t i = 0; i < got.size(); ++i)
      EXPECT_NEAR(got[i], g.expected[i], 1e-6) << join(g.command, " ") << " --cdf " << g.arguments[i];
  }
}

// Critical values: the library's own (root finder to 1e-5 in P) within 2e-5/(1 - p) relative; --precise
// within 1e-8 relative of the mpmath quantile. The analysis-of-means probability itself is off by
// up to about 3e-7 (its integration), which --precise cannot remove: 1e-6 there.
TEST(DistCommand, MaximumFamilyQuantilesAndPreciseAgainstMpmath) {
  const auto groups = referenceGroups("q", 4);
  ASSERT_GE(groups.size(), 8u) << "data/reference/maxdist_reference.csv has too few critical-value rows";
  std::map<std::string, int> families;
  std::map<std::string, std::pair<double, double>> worst;  // family: worst plain, worst precise
  for (const auto& g : groups) {
    ++families[g.command[1]];
    const auto plain = runGroup(g, "--quantile", false);
    const auto precise = runGroup(g, "--quantile", true);
    const double preciseTolerance = g.command[1] == "anom" ? 1e-6 : 1e-8;
    for (std::size_t i = 0; i < plain.size(); ++i) {
      // 1e-5 in P moves c by 1e-5/(c pdf(c)) relative, and c pdf(c) >= about (1 - p)/2 even for
      // the heaviest tail here (one degree of freedom, 1 - P ~ 1/c).
      const double p = std::strtod(g.arguments[i].c_str(), nullptr);
      EXPECT_NEAR(plain[i] / g.expected[i], 1.0, 2e-5 / (1.0 - p))
          << join(g.command, " ") << " --quantile " << g.arguments[i];
      EXPECT_NEAR(precise[i] / g.expected[i], 1.0, preciseTolerance)
          << join(g.command, " ") << " --quantile " << g.arguments[i] << " --precise";
      auto& w = worst[g.command[1]];
      w.first = std::fmax(w.first, std::fabs(plain[i] / g.expected[i] - 1.0));
      w.second = std::fmax(w.second, std::fabs(precise[i] / g.expected[i] - 1.0));
    }
  }
  for (const auto& [family, w] : worst)
    std::printf("%-12s quantile Max = %.3g relative, --precise Max = %.3g relative\n", family.c_str(), w.first,
                w.second);
  EXPECT_GE(families.size(), 4u);  // range, group-range, anom, dunnett, smm as the table holds them
}

TEST(DistCommand, JsonBatchAndFailedEvaluations) {
  const std::string batch = zutest::writeTemporaryFile("quantiles.txt", "0.95\n\n0.99\n0.99999999999\n");
  const auto run = zutest::runZuvarta({"dist", "range", "--k", "3", "--quantile", "--batch", batch, "--json"});
  // one evaluation fails: the JSON is still printed whole, and the exit status says so
  ASSERT_EQ(run.exitCode, 1) << run.err;
  EXPECT_NE(run.err.find("1 of 3 evaluations failed"), std::string::npos) << run.err;
  const auto j = nlohmann::json::parse(run.out);
  EXPECT_EQ(j["family"], "range");
  ASSERT_EQ(j["results"].size(), 3u);
  EXPECT_EQ(j["results"][0]["p"], 0.95);
  EXPECT_NEAR(j["results"][0]["x"].get<double>(), 3.3144931553981205, 1e-4);
  EXPECT_EQ(j["results"][0]["status"], 0);
  EXPECT_EQ(j["results"][1]["p"], 0.99);
  // a target above the root finder's range fails: null value, status 1
  EXPECT_TRUE(j["results"][2]["x"].is_null());
  EXPECT_EQ(j["results"][2]["status"], 1);
  // text mode prints nan for it; probabilities of a maximum of absolute values are 0 below 0
  const auto text = zutest::runZuvarta({"dist", "smm", "--m", "2", "--quantile", "0.99999999999"});
  EXPECT_EQ(text.out, "nan\n");
  EXPECT_EQ(text.exitCode, 1);
  const auto below = numbersOf(zutest::runZuvarta({"dist", "dunnett", "--lambda", "0.5,0.5", "--cdf", "-1,0"}).out);
  EXPECT_EQ(below, (std::vector<double>{0.0, 0.0}));
  // one-sided: P(max T_i <= 0) for two variates with correlation 1/4 is 1/4 + asin(1/4)/(2 pi)
  const double oneSided =
      single({"dunnett", "--lambda", "0.5,0.5", "--sides", "1", "--cdf", "0"});
  EXPECT_NEAR(oneSided, 0.25 + std::asin(0.25) / (2 * M_PI), 1e-8);
}

TEST(DistCommand, BadParametersExitTwoNamingTheOption) {
  struct Case {
    std::vector<std::string> args;
    std::string option;
  } cases[] = {
      {{"range", "--cdf", "3"}, "--k"},
      {{"range", "--k", "1", "--cdf", "3"}, "--k"},
      {{"range", "--k", "2.5", "--cdf", "3"}, "--k"},
      {{"range", "--k", "3", "--df", "-4", "--cdf", "3"}, "--df"},
      {{"range", "--k", "3", "--df", "abc", "--cdf", "3"}, "--df"},
      {{"range", "--k", "3", "--sizes", "2", "--cdf", "3"}, "--sizes"},
      {{"group-range", "--cdf", "3"}, "--sizes"},
      {{"group-range", "--sizes", "2,0", "--cdf", "3"}, "--sizes"},
      {{"group-range", "--sizes", "1,1", "--cdf", "3"}, "--sizes"},
      {{"group-range", "--sizes", "2,3", "--mult", "1", "--cdf", "3"}, "--mult"},
      {{"group-range", "--sizes", "2,3", "--mult", "1,1.5", "--cdf", "3"}, "--mult"},
      {{"dunnett", "--cdf", "2"}, "--lambda"},
      {{"dunnett", "--lambda", "0.5,1", "--cdf", "2"}, "--lambda"},
      {{"dunnett", "--lambda", "0.5,x", "--cdf", "2"}, "--lambda"},
      {{"dunnett", "--lambda", "0.5,1e-300", "--cdf", "2"}, "--lambda"},  // below the smallest loading
      {{"dunnett", "--lambda", "0.5", "--sides", "3", "--cdf", "2"}, "--sides"},
      {{"smm", "--cdf", "2"}, "--m"},
      {{"smm", "--m", "3", "--sigma", "1,2", "--cdf", "2"}, "--sigma"},
      {{"smm", "--m", "3", "--sigma", "1,2", "--mult", "1,1", "--cdf", "2"}, "--m"},
      {{"smm", "--m", "2", "--sigma", "-1", "--cdf", "2"}, "--sigma"},
      {{"anom", "--k", "3", "--weights", "1,2", "--cdf", "2"}, "--weights"},
      {{"anom", "--k", "3", "--weights", "1,0,2", "--cdf", "2"}, "--weights"},
      {{"anom", "--k", "3", "--lambda", "0.5", "--cdf", "2"}, "--lambda"},
      {{"range", "--k", "3", "--cdf", "2", "--precise"}, "--precise"},
      {{"range", "--k", "3", "--quantile", "0.5,abc"}, "--quantile"},
      {{"range", "--k", "3", "--cdf", "2,1e400"}, "--cdf"},  // beyond the largest double
  };
  for (const auto& c : cases) {
    auto args = c.args;
    args.insert(args.begin(), "dist");
    const auto run = zutest::runZuvarta(args);
    EXPECT_EQ(run.exitCode, 2) << join(args, " ");
    EXPECT_TRUE(run.out.empty()) << join(args, " ") << ": " << run.out;
    EXPECT_NE(run.err.find(c.option), std::string::npos) << join(args, " ") << ": " << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << join(args, " ") << ": " << run.err;
  }
}

// Arguments below the smallest normal double are numbers (strtod's nearest double, a subnormal or
// zero), not parse errors: each family gives its probability at them.
TEST(DistCommand, ArgumentsBelowTheSmallestNormalDouble) {
  const auto normal = numbersOf(zutest::runZuvarta({"dist", "normal", "--cdf", "5e-324,-4.9e-324,1e-400"}).out);
  EXPECT_EQ(normal, (std::vector<double>{0.5, 0.5, 0.5}));
  // Phi^-1(5e-324) = -38.4674056... (mpmath); 1e-320 gives -38.2691253...
  const auto quantile = zutest::runZuvarta({"dist", "normal", "--quantile", "5e-324,1e-320"});
  ASSERT_EQ(quantile.exitCode, 0) << quantile.err;
  const auto q = numbersOf(quantile.out);
  ASSERT_EQ(q.size(), 2u);
  EXPECT_NEAR(q[0], -38.467405617144344, 1e-12);
  EXPECT_NEAR(q[1], -38.269125343032648, 1e-12);
  // A maximum statistic at a subnormal critical value lies at the family's lower clamp, at zero it
  // is 0: the result is tiny and the exit status 0.
  for (const std::vector<std::string>& family :
       {std::vector<std::string>{"range", "--k", "3"}, {"dunnett", "--lambda", "0.5,0.5"}, {"smm", "--m", "3"},
        {"anom", "--k", "4", "--df", "7"}}) {
    auto args = family;
    args.insert(args.begin(), "dist");
    args.insert(args.end(), {"--cdf", "2.3e-310,1e-400"});
    const auto run = zutest::runZuvarta(args);
    ASSERT_EQ(run.exitCode, 0) << join(args, " ") << "\n" << run.err;
    const auto p = numbersOf(run.out);
    ASSERT_EQ(p.size(), 2u) << run.out;
    EXPECT_GT(p[0], 0.0) << join(args, " ");
    EXPECT_LT(p[0], 1e-7) << join(args, " ");
    EXPECT_EQ(p[1], 0.0) << join(args, " ");
  }
}
