// A CSV reader for data tables: a header row, comma-separated fields, double-quoted fields with
// "" for a quote (commas and line breaks allowed inside), CRLF or LF line ends, a UTF-8 byte-order
// mark skipped, blanks around a quoted field ignored. Every record must have as many fields as the
// header.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace zucli {

struct CsvError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct CsvTable {
  std::vector<std::string> header;
  std::vector<std::vector<std::string>> rows;
  std::vector<int> lineOfRow;  // physical line (1-based) where each row starts

  // Index of a column by its header name; throws CsvError naming the column when absent.
  std::size_t column(const std::string& name) const;
};

// Parses CSV text. Throws CsvError with the line number for a ragged row, an unterminated quote,
// text after a closing quote, an empty input or a header without columns.
CsvTable parseCsv(const std::string& text);

// Reads and parses a file; a missing or unreadable file throws CsvError naming it.
CsvTable readCsvFile(const std::string& path);

}  // namespace zucli
