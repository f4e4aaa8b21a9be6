// Shared by the range, group-range and mean-deviation tests: one-call wrappers around the three
// record APIs, readers of data/reference/range_reference.csv (R) and range_published.csv
// (Harter 1960), and the worst-error bookkeeping of maxdist_reference.h.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "dist/group_range_max.h"
#include "dist/mean_deviation_max.h"
#include "dist/one_factor_max.h"
#include "dist/studentized_range.h"
#include "maxdist/maxdist_reference.h"
#include "zuvarta/common.h"

namespace rangetest {

inline double inf() { return zu::missingValue(); }

struct Result {
  int status = -1;
  double value = 0.0;  // probability or critical value
};

// --- Studentized range.
inline Result rangeCall(int k, double nu, double x, std::int32_t flag, double* scales = nullptr,
                        double* multiplicities = nullptr) {
  std::vector<double> workspace(k > 0 ? k : 1);
  zu::StudentizedRangeRecord r{};
  r.requestFlags = flag;
  r.k = k;
  r.nu = nu;
  r.scales = scales;
  r.multiplicities = multiplicities;
  r.workspace = workspace.data();
  if (flag == zu::kRequestProbability) r.criticalValue = x; else r.probability = x;
  const int status = zu::studentizedRangeDistribution(&r);
  return {status, flag == zu::kRequestProbability ? r.probability : r.criticalValue};
}
inline Result rangeP(int k, double nu, double c) { return rangeCall(k, nu, c, zu::kRequestProbability); }
inline Result rangeQ(int k, double nu, double p) { return rangeCall(k, nu, p, zu::kRequestCriticalValue); }

// --- Group ranges.
inline Result groupCall(std::vector<double> d, std::vector<double> m, double nu, double x, std::int32_t flag) {
  zu::GroupRangeMaxRecord r{};
  r.requestFlags = flag;
  r.groups = static_cast<std::int32_t>(d.size());
  r.groupSizes = d.empty() ? nullptr : d.data();
  r.multiplicities = m.empty() ? nullptr : m.data();
  r.nu = nu;
  if (flag == zu::kRequestProbability) r.criticalValue = x; else r.probability = x;
  const int status = zu::groupRangeMaxDistribution(&r);
  return {status, flag == zu::kRequestProbability ? r.probability : r.criticalValue};
}

// --- Mean deviations. Empty weights: equal weights.
inline Result anomCall(int k, std::vector<double> w, std::vector<std::int32_t> m, double nu, double x,
                       std::int32_t flag, bool merge = false) {
  std::vector<double> workspace(zu::meanDeviationWorkspaceBytes(k > 0 ? k : 1) / sizeof(double) + 1);
  zu::MeanDeviationMaxRecord r{};
  r.requestFlags = flag;
  r.k = k;
  r.nu = nu;
  if (w.empty()) {
    r.structure = zu::kMeanDeviationEqualWeights;
  } else {
    r.structure = zu::kMeanDeviationWeightsGiven;
    r.weights = w.data();
    r.workspace = workspace.data();
    r.merge = merge ? 1 : 0;
    if (!m.empty()) {
      r.multiplicities = m.data();
      r.groups = static_cast<std::int32_t>(m.size());
    }
  }
  if (flag == zu::kRequestProbability) r.criticalValue = x; else r.probability = x;
  const int status = zu::meanDeviationMaxDistribution(&r);
  return {status, flag == zu::kRequestProbability ? r.probability : r.criticalValue};
}

// --- Reference tables.
using maxdisttest::loadRowsFrom;

inline std::vector<maxdisttest::Row> rRows(const std::string& family, char kind) {
  return loadRowsFrom(std::string(ZU_SOURCE_DIR) + "/data/reference/range_reference.csv", family, kind);
}

// The supplementary mpmath rows (data/reference/gen/gen_range_mpmath.py).
inline std::vector<maxdisttest::Row> mpmathRows(const std::string& family) {
  return loadRowsFrom(std::string(ZU_SOURCE_DIR) + "/data/reference/range_mpmath.csv", family, 'p');
}

// The probabilities at the rows of a reference table, probability(row) giving a Result, each
// within tolerance of the table; the worst error is printed under name.
template <class Probability>
void checkProbabilityRows(const std::vector<maxdisttest::Row>& rows, double tolerance, const char* name,
                          Probability probability) {
  maxdisttest::Worst worst;
  for (const auto& row : rows) {
    const Result r = probability(row);
    ASSERT_EQ(r.status, 0) << row.text;
    const double err = std::fabs(r.value - row.p);
    worst.add(err, row, r.value);
    EXPECT_LT(err, tolerance) << row.text;
  }
  worst.print(name);
}

// One printed entry of Harter's table.
struct Published {
  double p = 0.0;
  double nu = 0.0;  // missing value: infinite
  bool infinite = false;
  int k = 0;
  double q = 0.0;
  double unit = 0.0;  // one unit of the last printed digit
  std::string text;
};

// Walks a printed table laid out as "p,nu,<letter>N,<letter>N,..." (one header row naming the
// columns, '#' comments): calls entry(p field, nu field, N, value field) for every printed value.
template <class Entry>
void forEachPrintedEntry(const std::string& path, Entry&& entry) {
  std::ifstream in(path);
  std::string line;
  std::vector<int> columns;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::stringstream s(line);
    std::string field;
    std::vector<std::string> f;
    while (std::getline(s, field, ',')) f.push_back(field);
    if (f[0] == "p") {
      for (std::size_t i = 2; i < f.size(); ++i) columns.push_back(std::atoi(f[i].c_str() + 1));
      continue;
    }
    for (std::size_t i = 2; i < f.size() && i - 2 < columns.size(); ++i) entry(f[0], f[1], columns[i - 2], f[i]);
  }
}

inline std::vector<Published> publishedTable() {
  std::vector<Published> out;
  forEachPrintedEntry(std::string(ZU_SOURCE_DIR) + "/data/reference/range_published.csv",
                      [&](const std::string& p, const std::string& nu, int k, const std::string& value) {
                        Published e;
                        e.p = std::strtod(p.c_str(), nullptr);
                        e.infinite = (nu == "inf");
                        e.nu = e.infinite ? zu::missingValue() : std::strtod(nu.c_str(), nullptr);
                        e.k = k;
                        e.q = std::strtod(value.c_str(), nullptr);
                        const std::size_t dot = value.find('.');
                        const int decimals = dot == std::string::npos ? 0 : static_cast<int>(value.size() - dot - 1);
                        e.unit = std::pow(10.0, -decimals);
                        e.text = "p=" + p + " nu=" + nu + " k=" + std::to_string(k) + " q=" + value;
                        out.push_back(e);
                      });
  return out;
}

}  // namespace rangetest
