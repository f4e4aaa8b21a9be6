// Step-down adjusted p-values against independent references, on real one-way layouts:
//   plain step-down with Bonferroni, Sidak and unadjusted t against Holm's, Holm-Sidak's and the
//   running maximum of the raw p-values, formed here from raw p-values computed with mpmath;
//   logically constrained all pairs with Bonferroni against Shaffer's procedure, the set sizes
//   found here by brute force over the partitions of the means;
//   the exact per-position probabilities (group ranges of all pairs, the one-factor maximum of
//   comparisons with a control) against mpmath integrations of their defining integrals.
// The reference tables and their generator: data/reference/step_down_*.csv,
// data/reference/gen/gen_step_down.py. A missing table fails the test.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

#include "adjust_fixture.h"
#include "stepdown/step_down_record.h"
#include "support/csv_rows.h"

namespace {

using zutest::AdjustInstance;
using zutest::AdjustRequest;
namespace st = zu::status;

std::string sourcePath(const std::string& relative) { return std::string(ZU_SOURCE_DIR) + "/" + relative; }

// A one-way layout read from a CSV file: the groups in order of first appearance.
struct OneWay {
  std::vector<double> means;
  std::vector<int> sizes;
  double mse = 0;
  double df = 0;
};

std::string unquote(std::string s) {
  if (s.size() >= 2 && s.front() == '"' && s.back() == '"') s = s.substr(1, s.size() - 2);
  return s;
}

OneWay readOneWay(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);  // header: response, factor
  std::vector<std::string> names;
  std::vector<std::vector<double>> values;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    const std::size_t comma = line.find(',');
    const double y = std::stod(line.substr(0, comma));
    const std::string name = unquote(line.substr(comma + 1));
    auto at = std::find(names.begin(), names.end(), name);
    if (at == names.end()) {
      names.push_back(name);
      values.emplace_back();
      at = names.end() - 1;
    }
    values[static_cast<std::size_t>(at - names.begin())].push_back(y);
  }
  OneWay out;
  double sse = 0;
  int n = 0;
  for (const auto& v : values) {
    const double mean = std::accumulate(v.begin(), v.end(), 0.0) / static_cast<double>(v.size());
    out.means.push_back(mean);
    out.sizes.push_back(static_cast<int>(v.size()));
    for (double y : v) sse += (y - mean) * (y - mean);
    n += static_cast<int>(v.size());
  }
  out.df = n - static_cast<int>(values.size());
  out.mse = sse / out.df;
  return out;
}

AdjustRequest requestFor(const OneWay& data, std::int32_t type, std::int32_t method, std::int32_t stepDown) {
  AdjustRequest r;
  r.k = static_cast<std::int32_t>(data.means.size());
  r.type = type;
  r.method = method;
  r.stepDown = stepDown;
  r.df = data.df;
  r.estimates = data.means;
  r.covariance = zutest::identityCovariance(r.k);
  for (int i = 0; i < r.k; ++i) r.covariance[zu::packedIndex(i, i)] = data.mse / data.sizes[static_cast<std::size_t>(i)];
  return r;
}

const zu::StepDownRecord* recordOf(const AdjustInstance& instance) {
  return static_cast<const zu::StepDownRecord*>(instance.state()->stepDownRecord);
}

// Raw two-sided p-values of the chick-weight pairs by (i, j).
std::map<std::pair<int, int>, double> rawP() {
  std::map<std::pair<int, int>, double> p;
  zutest::forEachCsvRow(sourcePath("data/reference/step_down_raw_p.csv"),
                        [&](const std::vector<std::string>& f, int, const std::string&) {
                          p[{std::stoi(f[0]), std::stoi(f[1])}] = std::stod(f[3]);
                        });
  return p;
}

// The comparisons of a type as pairs of means: all pairs (i, j), i < j; versus control (control,
// j) for j != control.
std::vector<std::pair<int, int>> comparisonsOf(int k, std::int32_t type, int control) {
  std::vector<std::pair<int, int>> out;
  for (int i = 0; i < k; ++i) {
    for (int j = i + 1; j < k; ++j) {
      if (type == -1 || i == control || j == control) out.emplace_back(i, j);
    }
  }
  return out;
}

// Step-down by closed form: with the raw p-values in increasing order p_(1) <= ... <= p_(m), the
// adjusted value of step s is max_{j <= s} f(j, p_(j)).
std::vector<double> closedStepDown(const std::vector<double>& p, const std::function<double(int, double)>& f) {
  const int m = static_cast<int>(p.size());
  std::vector<int> order(static_cast<std::size_t>(m));
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return p[a] < p[b]; });
  std::vector<double> out(static_cast<std::size_t>(m));
  double running = 0;
  for (int s = 0; s < m; ++s) {
    running = std::max(running, f(s, p[order[s]]));
    out[order[s]] = running;
  }
  return out;
}

TEST(StepDownReference, PlainStepDownEqualsHolmHolmSidakAndRunningMaximum) {
  const OneWay chicks = readOneWay(sourcePath("data/chick_weights.csv"));
  const auto raw = rawP();
  ASSERT_EQ(raw.size(), 15u) << "data/reference/step_down_raw_p.csv is missing or incomplete";
  ASSERT_EQ(chicks.df, 65);
  struct Case {
    std::int32_t type;
    std::int32_t method;
    const char* name;
  };
  const int control = 4;
  double worst = 0;
  for (const Case& c : {Case{-1, -1, "Holm"}, Case{-1, -2, "Holm-Sidak"}, Case{-1, -6, "running maximum"},
                        Case{-2, -1, "Holm"}, Case{-2, -2, "Holm-Sidak"}}) {
    AdjustRequest r = requestFor(chicks, c.type, c.method, 1);
    r.control = control;
    AdjustInstance instance(r);
    ASSERT_EQ(instance.compute(), st::kOk) << c.name;
    ASSERT_EQ(instance.computeAtLevel(), st::kOk) << c.name;
    ASSERT_EQ(instance.trap(), 0u);
    const auto pairs = comparisonsOf(6, c.type, control);
    const int m = static_cast<int>(pairs.size());
    ASSERT_EQ(instance.state()->comparisonCount, m);
    std::vector<double> p;
    for (const auto& pair : pairs) p.push_back(raw.at(pair));
    std::vector<double> expected;
    if (c.method == -1) {
      expected = closedStepDown(p, [&](int s, double q) { return std::min(1.0, (m - s) * q); });
    } else if (c.method == -2) {
      expected = closedStepDown(p, [&](int s, double q) { return 1.0 - std::pow(1.0 - q, m - s); });
    } else {
      expected = closedStepDown(p, [](int, double q) { return q; });
    }
    for (int i = 0; i < m; ++i) {
      const double got = instance.results()[i].adjustedP;
      EXPECT_NEAR(got, expected[static_cast<std::size_t>(i)], 1e-12) << c.name << " type " << c.type << " comparison " << i;
      worst = std::max(worst, std::fabs(got - expected[static_cast<std::size_t>(i)]));
    }
  }
  std::printf("plain step-down vs Holm / Holm-Sidak / running maximum: max |difference| %.3g\n", worst);
}

// The largest number of pairs of k means that can all be equal while the pairs of `rejected`
// are not and pair `tested` is: over the partitions of the means into blocks, the number of
// within-block pairs.
int largestSet(int k, const std::vector<std::pair<int, int>>& rejected, std::pair<int, int> tested) {
  std::vector<int> block(static_cast<std::size_t>(k), 0);
  int best = 0;
  // Restricted growth strings enumerate the set partitions.
  std::function<void(int, int)> visit = [&](int i, int blocks) {
    if (i == k) {
      if (block[tested.first] != block[tested.second]) return;
      for (const auto& r : rejected) {
        if (block[r.first] == block[r.second]) return;
      }
      std::vector<int> sizes(static_cast<std::size_t>(blocks), 0);
      for (int b : block) ++sizes[static_cast<std::size_t>(b)];
      int pairs = 0;
      for (int n : sizes) pairs += n * (n - 1) / 2;
      best = std::max(best, pairs);
      return;
    }
    for (int b = 0; b <= blocks; ++b) {
      block[static_cast<std::size_t>(i)] = b;
      visit(i + 1, std::max(blocks, b + 1));
    }
  };
  visit(0, 0);
  return best;
}

TEST(StepDownReference, ConstrainedBonferroniEqualsShaffer) {
  // Shaffer's procedure with the sets that contain the tested hypothesis: the adjusted value of
  // step s is max_{j <= s} min(1, S_j p_(j)), S_j the largest number of pairs that can be equal
  // together with pair j once the pairs of the earlier steps differ. Both set constructions.
  const OneWay chicks = readOneWay(sourcePath("data/chick_weights.csv"));
  const auto raw = rawP();
  ASSERT_EQ(raw.size(), 15u) << "data/reference/step_down_raw_p.csv is missing or incomplete";
  const auto pairs = comparisonsOf(6, -1, -1);
  std::vector<double> p;
  for (const auto& pair : pairs) p.push_back(raw.at(pair));
  std::vector<int> order(15);
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return p[a] < p[b]; });
  std::vector<double> expected(15);
  double running = 0;
  std::vector<std::pair<int, int>> rejected;
  for (int s = 0; s < 15; ++s) {
    const int c = order[static_cast<std::size_t>(s)];
    const int size = largestSet(6, rejected, pairs[static_cast<std::size_t>(c)]);
    running = std::max(running, std::min(1.0, size * p[static_cast<std::size_t>(c)]));
    expected[static_cast<std::size_t>(c)] = running;
    rejected.push_back(pairs[static_cast<std::size_t>(c)]);
  }
  double worst = 0;
  for (std::int32_t setLimit : {-1, 15}) {
    AdjustRequest r = requestFor(chicks, -1, -1, 2);
    AdjustInstance instance(r);
    instance.state()->request.setLimit = setLimit;
    instance.state()->request.timeLimit = 600;
    ASSERT_EQ(instance.compute(), st::kOk) << setLimit;
    ASSERT_EQ(instance.computeAtLevel(), st::kOk);
    ASSERT_EQ(instance.trap(), 0u);
    ASSERT_EQ(recordOf(instance)->status, zu::kStepDownOk);
    for (int i = 0; i < 15; ++i) {
      const double got = instance.results()[i].adjustedP;
      EXPECT_NEAR(got, expected[static_cast<std::size_t>(i)], 1e-12) << "setLimit " << setLimit << " comparison " << i;
      worst = std::max(worst, std::fabs(got - expected[static_cast<std::size_t>(i)]));
    }
  }
  std::printf("constrained Bonferroni vs Shaffer: max |difference| %.3g\n", worst);
}

// Reference probabilities of the group-range maximum by (pair, nu, shape).
std::map<std::string, double> groupRangeTable() {
  std::map<std::string, double> table;
  zutest::forEachCsvRow(sourcePath("data/reference/step_down_group_range.csv"),
                        [&](const std::vector<std::string>& f, int, const std::string&) {
                          table[f[0] + "," + f[1] + "," + f[2] + "," + f[3]] = std::stod(f[5]);
                        });
  return table;
}

// The shape of position j: the sizes of the groups of two or more means that its pairs tie
// together (transitively), largest first, as "3+2".
std::string shapeOf(const zu::StepDownRecord* record, const std::vector<std::pair<int, int>>& pairs, int k, int j) {
  const int m = static_cast<int>(pairs.size());
  std::vector<int> group(static_cast<std::size_t>(k));
  std::iota(group.begin(), group.end(), 0);
  for (int s = 0; s < m; ++s) {
    if (record->membership[static_cast<std::size_t>(j) * m + s] == 0) continue;
    const auto [a, b] = pairs[static_cast<std::size_t>(record->comparisonOfStep[s])];
    const int from = group[static_cast<std::size_t>(a)];
    const int to = group[static_cast<std::size_t>(b)];
    for (int& g : group) {
      if (g == from) g = to;
    }
  }
  std::vector<int> sizes;
  for (int g = 0; g < k; ++g) {
    const int n = static_cast<int>(std::count(group.begin(), group.end(), g));
    if (n > 1) sizes.push_back(n);
  }
  std::sort(sizes.rbegin(), sizes.rend());
  std::string out;
  for (int n : sizes) out += (out.empty() ? "" : "+") + std::to_string(n);
  return out;
}

TEST(StepDownReference, ExactAllPairsGroupRanges) {
  // Cotton tensile strength, five means of five pieces (balanced), nu = 20 and infinite: each
  // position's p-value is 1 - P(max of the studentized ranges of its groups <= sqrt(2)|t|), and
  // the adjusted p-value of a comparison the largest over the positions up to its own.
  const OneWay cotton = readOneWay(sourcePath("data/published_letters/cotton_tensile_strength.csv"));
  const auto table = groupRangeTable();
  ASSERT_EQ(table.size(), 120u) << "data/reference/step_down_group_range.csv is missing or incomplete";
  const auto pairs = comparisonsOf(5, -1, -1);
  double worst = 0;
  int positions = 0;
  for (const bool infinite : {false, true}) {
    for (const std::int32_t stepDown : {1, 2}) {
      AdjustRequest r = requestFor(cotton, -1, 0, stepDown);
      if (infinite) r.df = zu::missingValue();
      AdjustInstance instance(r);
      instance.state()->request.setLimit = -1;
      instance.state()->request.timeLimit = 600;
      ASSERT_EQ(instance.compute(), st::kOk);
      ASSERT_EQ(instance.computeAtLevel(), st::kOk);
      ASSERT_EQ(instance.trap(), 0u);
      const zu::StepDownRecord* record = recordOf(instance);
      ASSERT_EQ(record->status, zu::kStepDownOk);
      ASSERT_NE(record->positionP, nullptr);
      std::vector<double> expected(10, 0.0);
      double running = 0;
      for (int j = 0; j < record->positionCount; ++j) {
        const auto [a, b] = pairs[static_cast<std::size_t>(record->comparisonOfStep[record->stepOfPosition[j]])];
        const std::string key = std::to_string(a) + "," + std::to_string(b) + "," + (infinite ? "inf" : "20") + "," +
                                shapeOf(record, pairs, 5, j);
        ASSERT_TRUE(table.count(key)) << key;
        const double p = 1.0 - table.at(key);
        EXPECT_NEAR(record->positionP[j], p, 1e-8) << key << " stepDown " << stepDown;
        worst = std::max(worst, std::fabs(record->positionP[j] - p));
        running = std::max(running, p);
        expected[static_cast<std::size_t>(record->comparisonOfStep[record->stepOfPosition[j]])] = running;
        ++positions;
      }
      for (int c = 0; c < 10; ++c) {
        EXPECT_NEAR(instance.results()[c].adjustedP, expected[static_cast<std::size_t>(c)], 1e-8)
            << "comparison " << c << " stepDown " << stepDown << (infinite ? " nu inf" : " nu 20");
      }
    }
  }
  std::printf("group-range positions (%d) vs mpmath: max |difference| %.3g\n", positions, worst);
}

TEST(StepDownReference, ExactVersusControlOneFactor) {
  // Chick weights, each feed against meatmeal, plain step-down, both sides and upper one side:
  // each position's p-value is 1 - P(one-factor maximum of the comparisons still in the family),
  // the loadings sqrt(n_i / (n_i + n_control)) of independent means.
  const OneWay chicks = readOneWay(sourcePath("data/chick_weights.csv"));
  struct Row {
    int position;
    int mean;
    std::string members;
    double P;
  };
  std::map<std::string, std::vector<Row>> rows;
  zutest::forEachCsvRow(sourcePath("data/reference/step_down_one_factor.csv"),
                        [&](const std::vector<std::string>& f, int, const std::string&) {
                          rows[f[0]].push_back({std::stoi(f[1]), std::stoi(f[2]), f[3], std::stod(f[5])});
                        });
  ASSERT_EQ(rows["B"].size(), 5u) << "data/reference/step_down_one_factor.csv is missing or incomplete";
  ASSERT_EQ(rows["U"].size(), 5u) << "data/reference/step_down_one_factor.csv is missing or incomplete";
  const int control = 4;
  double worst = 0;
  for (const std::string side : {"B", "U"}) {
    AdjustRequest r = requestFor(chicks, side == "B" ? -2 : -3, 0, 1);
    r.control = control;
    AdjustInstance instance(r);
    ASSERT_EQ(instance.compute(), st::kOk);
    ASSERT_EQ(instance.trap(), 0u);
    const zu::StepDownRecord* record = recordOf(instance);
    ASSERT_EQ(record->positionCount, 5);
    for (const Row& row : rows[side]) {
      const int c = record->comparisonOfStep[row.position];
      const int mean = c < control ? c : c + 1;
      EXPECT_EQ(mean, row.mean) << side << " position " << row.position;
      std::string members;
      for (int s = row.position; s < 5; ++s) {
        const int cs = record->comparisonOfStep[s];
        members += (members.empty() ? "" : " ") + std::to_string(cs < control ? cs : cs + 1);
      }
      EXPECT_EQ(members, row.members) << side;
      const double p = 1.0 - row.P;
      EXPECT_NEAR(record->positionP[row.position], p, 1e-9) << side << " position " << row.position;
      worst = std::max(worst, std::fabs(record->positionP[row.position] - p));
    }
  }
  std::printf("versus-control positions vs mpmath: max |difference| %.3g\n", worst);
}

}  // namespace
