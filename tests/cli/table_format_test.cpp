// Tables people can read and copy: each column of numbers with one number of decimals, aligned
// on the decimal point, as many as the column's values need at --digits significant digits; the
// comparisons as CSV for spreadsheets; labels measured in terminal columns.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include <nlohmann/json.hpp>

#include "cli/run_binary.h"

namespace {

using nlohmann::json;
using zutest::runZuvarta;
using zutest::writeTemporaryFile;

// The lines of the comparisons table (after its header line, up to the first empty line).
std::vector<std::string> comparisonRows(const std::string& report) {
  std::istringstream in(report);
  std::vector<std::string> rows;
  bool inTable = false;
  for (std::string line; std::getline(in, line);) {
    if (inTable && line.empty()) break;
    if (inTable) rows.push_back(line);
    if (line.rfind("Comparison ", 0) == 0) inTable = true;
  }
  return rows;
}

// The whitespace-separated words of a line, each with the column where it starts.
std::vector<std::pair<std::string, std::size_t>> words(const std::string& line) {
  std::vector<std::pair<std::string, std::size_t>> out;
  for (std::size_t i = 0; i < line.size();) {
    if (line[i] == ' ') {
      ++i;
      continue;
    }
    const std::size_t end = std::min(line.find(' ', i), line.size());
    out.emplace_back(line.substr(i, end - i), i);
    i = end;
  }
  return out;
}

// A one-way data set whose values are of the given scale.
std::string scaledData(double scale) {
  const double values[][2] = {{1.11, 0}, {1.37, 0}, {1.02, 0}, {2.71, 1}, {2.93, 1}, {2.48, 1}, {1.9, 2}, {2.2, 2}, {1.6, 2}};
  std::ostringstream csv;
  csv.precision(17);
  csv << "y,g\n";
  for (const auto& v : values) csv << v[0] * scale << "," << "abc"[static_cast<int>(v[1])] << "\n";
  return csv.str();
}

// Every number of the table shows its value to the digits asked for, and the decimal points of a
// column line up, at scales from 1e-7 to 1e7.
TEST(TableFormat, ColumnsShowTheirDigitsAlignedOnTheDecimalPoint) {
  for (const double scale : {1e-7, 1.0, 1e7}) {
    for (const int digits : {3, 6, 10}) {
      SCOPED_TRACE("scale " + std::to_string(scale) + ", digits " + std::to_string(digits));
      const std::string path = writeTemporaryFile("scaled.csv", scaledData(scale));
      const std::vector<std::string> base = {"anova", path, "--response", "y", "--group", "g", "--digits",
                                             std::to_string(digits)};
      auto withJson = base;
      withJson.push_back("--json");
      const auto text = runZuvarta(base), data = runZuvarta(withJson);
      ASSERT_EQ(text.exitCode, 0) << text.err;
      ASSERT_EQ(data.exitCode, 0) << data.err;
      const json comparisons = json::parse(data.out)["comparisons"];
      const auto rows = comparisonRows(text.out);
      ASSERT_EQ(rows.size(), 3u) << text.out;
      // From the right: Adj P, Upper, Lower, t Value, Std Error, Estimate.
      const char* keys[] = {"upper", "lower", "t", "stderr", "estimate"};
      std::vector<std::size_t> pointColumn(5, std::string::npos);
      for (std::size_t r = 0; r < rows.size(); ++r) {
        const auto w = words(rows[r]);
        ASSERT_GE(w.size(), 7u) << rows[r];
        for (std::size_t c = 0; c < 5; ++c) {
          const auto& [word, start] = w[w.size() - 2 - c];
          const double shown = std::stod(word);
          const double value = comparisons[r][keys[c]].get<double>();
          const int columnDigits = c == 2 ? std::max(1, digits - 2) : digits;
          EXPECT_LE(std::fabs(shown - value), 0.5 * std::pow(10.0, 1 - columnDigits) * std::fabs(value) * 1.0000001)
              << keys[c] << " " << word << " for " << value;
          // Fixed notation puts the point at one column for every row; scientific notation puts it
          // after the first digit of each (right-aligned, equal lengths).
          const std::size_t point = word.find('.') == std::string::npos ? start + word.size() : start + word.find('.');
          if (r == 0) pointColumn[c] = point;
          EXPECT_EQ(point, pointColumn[c]) << keys[c] << "\n" << text.out;
        }
      }
    }
  }
}

// One CSV record: quoted fields with doubled quotes, as a spreadsheet reads them.
std::vector<std::string> csvRecord(const std::string& line) {
  std::vector<std::string> fields(1);
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quoted && c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
      fields.back() += '"';
      ++i;
    } else if (c == '"') {
      quoted = !quoted;
    } else if (c == ',' && !quoted) {
      fields.emplace_back();
    } else {
      fields.back() += c;
    }
  }
  return fields;
}

// The CSV: the JSON's numbers exactly (shortest round-trip form), labels quoted where needed, the
// untested limit of a one-sided comparison empty.
TEST(TableFormat, CsvHoldsTheNumbersForSpreadsheets) {
  const std::string path = writeTemporaryFile(
      "labels.csv", "y,g\n1,\"Bern, \"\"old\"\"\"\n2,\"Bern, \"\"old\"\"\"\n4,plain\n6,plain\n3,third\n5,third\n");
  for (const std::string type : {"pairs", "control-upper"}) {
    SCOPED_TRACE(type);
    const std::vector<std::string> base = {"anova", path, "--response", "y", "--group", "g", "--type", type};
    auto csvArguments = base, jsonArguments = base;
    csvArguments.push_back("--csv");
    jsonArguments.push_back("--json");
    const auto csv = runZuvarta(csvArguments), data = runZuvarta(jsonArguments);
    ASSERT_EQ(csv.exitCode, 0) << csv.err;
    const json comparisons = json::parse(data.out)["comparisons"];
    std::istringstream lines(csv.out);
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line, "comparison,first,second,estimate,stderr,t,lower,upper,pAdjusted");
    for (const auto& c : comparisons) {
      ASSERT_TRUE(std::getline(lines, line));
      const auto fields = csvRecord(line);
      ASSERT_EQ(fields.size(), 9u) << line;
      const std::string first = c["labels"][0].get<std::string>(), second = c["labels"][1].get<std::string>();
      EXPECT_EQ(fields[0], first + " - " + second);
      EXPECT_EQ(fields[1], first);
      EXPECT_EQ(fields[2], second);
      const char* keys[] = {"estimate", "stderr", "t", "lower", "upper", "pAdjusted"};
      for (std::size_t k = 0; k < 6; ++k) {
        if (c[keys[k]].is_null()) {
          EXPECT_EQ(fields[3 + k], "") << keys[k];
        } else {
          ASSERT_FALSE(fields[3 + k].empty()) << keys[k] << " in " << line;
          EXPECT_EQ(std::stod(fields[3 + k]), c[keys[k]].get<double>()) << keys[k] << " in " << line;
        }
      }
    }
    EXPECT_FALSE(std::getline(lines, line)) << line;
    if (type == "control-upper") {
      EXPECT_NE(csv.out.find(",,"), std::string::npos) << csv.out;  // no upper limit
    }
  }
  // The label with a comma is quoted, its quotes doubled.
  const auto csv = runZuvarta({"anova", path, "--response", "y", "--group", "g", "--csv"});
  EXPECT_NE(csv.out.find("\n\"Bern, \"\"old\"\" - plain\",\"Bern, \"\"old\"\"\",plain,"), std::string::npos) << csv.out;
  const auto both = runZuvarta({"anova", path, "--response", "y", "--group", "g", "--csv", "--json"});
  EXPECT_EQ(both.exitCode, 2);
}

// Labels are measured in terminal columns: a combining accent takes none, a Hangul syllable two.
TEST(TableFormat, LabelsLineUpInTerminalColumns) {
  const std::string path = writeTemporaryFile(
      "wide-labels.csv", "y,g\n1,e\xCC\x81t\xC3\xA9\n2,e\xCC\x81t\xC3\xA9\n4,\xEA\xB0\x80\xEB\x82\x98\n6,\xEA\xB0\x80\xEB\x82\x98\n3,abcd\n5,abcd\n");
  const auto run = runZuvarta({"anova", path, "--response", "y", "--group", "g"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  std::vector<std::size_t> widths;
  for (const auto& row : comparisonRows(run.out)) {
    std::size_t columns = 0;
    for (std::size_t i = 0; i < row.size();) {
      const unsigned char c = static_cast<unsigned char>(row[i]);
      const std::size_t length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
      if (row.compare(i, 2, "\xCC\x81") == 0) {
        // U+0301 combining acute accent: no column of its own.
      } else if (c == 0xEA || c == 0xEB) {
        columns += 2;  // U+AC00 and U+B098, Hangul syllables
      } else {
        columns += 1;
      }
      i += length;
    }
    widths.push_back(columns);
  }
  ASSERT_EQ(widths.size(), 3u) << run.out;
  EXPECT_EQ(widths[0], widths[1]) << run.out;
  EXPECT_EQ(widths[0], widths[2]) << run.out;
}

}  // namespace
