// The subcommands of the zuvarta command line. Each returns the process exit status:
// 0 success, 1 a computation failed, 2 bad usage or invalid input.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zucli {

struct CompareOptions {
  std::string requestPath;  // "-" reads stdin; empty: only --estimates and --covariance
  std::string estimatesPath, covariancePath;  // CSV files standing for those request keys
  std::string plotPath;     // .svg, .png or .pdf: the simultaneous-interval plot
  int digits = 6;           // significant digits of the text tables
  bool csv = false;         // print the comparisons as CSV instead of the text report
  std::uint64_t maxInputBytes = 0;  // 0: the default limit of readInputLimited
  bool json = false;
  bool letters = false;
  bool precise = false;     // refine the exact method's critical value (and the limits)
};
int runCompare(const CompareOptions& options);

struct DistOptions {
  std::string family;
  std::vector<std::string> cdf, quantile;  // comma lists, already split
  std::string batchFile;
  std::uint64_t maxInputBytes = 0;  // of the --batch file; 0: the default limit of readInputLimited
  bool batchIsQuantile = false;
  bool json = false;
  bool precise = false;
  std::string df = "", df1, df2, a, b, shape, k, sizes, mult, lambda, sigma, weights, m;
  int sides = 2;
};
int runDist(const DistOptions& options);

struct AnovaOptions {
  std::string dataPath;             // "-" reads stdin
  std::string response, group;      // the long layout's columns (wide: names for the report)
  std::string format = "long";      // long: a response and a group column; wide: a column per group
  std::string separator = "auto";   // auto | , | ; | tab
  std::vector<std::string> missingCodes = {"NA"};  // besides an empty cell
  std::string decimal = "auto";     // auto (',' too in a ';'-separated file) | . | ,
  std::uint64_t maxInputBytes = 0;  // 0: the default limit of readInputLimited
  std::string type = "pairs", method = "exact", control;  // control: a group label
  bool typeGiven = false;  // --type given (a method that implies a type must agree with it)
  int digits = 6;          // significant digits of the text tables
  bool csv = false;        // print the comparisons as CSV instead of the text report
  std::string plotPath;    // .svg, .png or .pdf: the simultaneous-interval plot
  double alpha = 0.05;
  int stepDown = 0;        // 0 single-step, 1 plain step-down, 2 and more logically constrained
  bool stepDownGiven = false;  // --step-down given (holm implies 1 and must agree with it)
  int timeLimit = 60;      // seconds allowed for finding the hypothesis sets of a constrained step-down
  bool letters = false;
  bool precise = false;    // refine the exact method's critical value (and the limits)
  int seed = 0;
  double accuracy = 0.005;
  // Simulation options; the negative values stand for "not given" (the request's defaults then).
  double missProbability = -1;   // in (0, 1)
  std::int64_t sampleSize = -1;  // 1 to 2^53
  int controlVariate = -1;       // 0 or 1
  bool json = false;
  std::string title;               // printed above the readable report when not empty
  std::string command = "anova";   // names the command in error messages
};
// One-way analysis of the CSV file options.dataPath.
int runAnova(const AnovaOptions& options);
// The same on CSV text already in memory; source names the data in messages.
int runAnovaOnText(const std::string& csvText, const std::string& source, const AnovaOptions& options);
// All pairwise comparisons with letters on the plant-growth data compiled into the program; with
// printData, only that data set is printed (CSV).
int runDemo(bool printData = false);

}  // namespace zucli
