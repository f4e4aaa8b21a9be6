// A CSV reader for data tables, as spreadsheets and statistics programs write them: a header row,
// fields separated by a comma, a semicolon or a tab (by default the one the header line uses),
// double-quoted fields with "" for a quote (separators and line breaks allowed inside), CRLF, LF
// or CR line ends, a UTF-8 byte-order mark skipped, blanks around a field ignored, blank lines
// skipped. Every record must have as many fields as the header. The fields are split by libcsv
// in its strict mode; this file adds the separator choice, line numbers and the messages.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace zucli {

struct CsvError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct CsvTable {
  std::vector<std::string> header;
  std::vector<std::vector<std::string>> rows;
  std::vector<int> lineOfRow;  // physical line (1-based) where each row starts
  char separator = ',';        // the separator the table was read with

  // Index of a column by its header name; throws CsvError naming the column when absent.
  std::size_t column(const std::string& name) const;
};

// The separator named by --sep: "auto" gives 0 (choose from the header line), ",", ";" and
// "tab" (or a tab character) give that character. Throws CsvError for anything else.
char separatorFromName(const std::string& name);

// The separator a header line uses: of comma, semicolon and tab, the one that occurs most often
// outside quotes on the first non-blank line (a comma when none occurs or on a tie with it).
char detectSeparator(std::string_view text);

// Parses CSV text with the separator (0: detect it). Throws CsvError naming the line (and the
// field within it) for a ragged row, an unterminated quote, a quote inside an unquoted field,
// text after a closing quote; and for an empty input.
CsvTable parseCsv(const std::string& text, char separator = ',');

}  // namespace zucli
