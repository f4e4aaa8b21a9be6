#include "cli/csv_table.h"

#include <fstream>
#include <sstream>

namespace zucli {

std::size_t CsvTable::column(const std::string& name) const {
  for (std::size_t i = 0; i < header.size(); ++i) {
    if (header[i] == name) return i;
  }
  std::string known;
  for (std::size_t i = 0; i < header.size(); ++i) known += (i ? ", " : "") + header[i];
  for (char& c : known) {
    if (c == '\n' || c == '\r') c = ' ';  // the message stays on one line
  }
  throw CsvError("unknown column '" + name + "' (columns: " + known + ")");
}

CsvTable parseCsv(const std::string& input) {
  std::string_view text(input);
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);

  std::vector<std::vector<std::string>> records;
  std::vector<int> lines;
  std::vector<std::string> record;
  std::string field;
  int line = 1;
  int recordLine = 1;
  bool inQuotes = false;
  bool fieldWasQuoted = false;
  bool afterQuote = false;
  bool recordHasContent = false;

  auto endField = [&] {
    record.push_back(field);
    field.clear();
    fieldWasQuoted = false;
    afterQuote = false;
  };
  auto endRecord = [&] {
    endField();
    // A completely empty line is skipped.
    if (!(record.size() == 1 && record[0].empty() && !recordHasContent)) {
      records.push_back(std::move(record));
      lines.push_back(recordLine);
    }
    record.clear();
    recordHasContent = false;
  };

  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inQuotes) {
      if (c == '"') {
        if (i + 1 < text.size() && text[i + 1] == '"') {
          field.push_back('"');
          ++i;
        } else {
          inQuotes = false;
          afterQuote = true;
        }
      } else {
        if (c == '\n') ++line;
        field.push_back(c);
      }
      continue;
    }
    if (c == '"') {
      // Blanks before an opening quote are padding, not part of the field.
      if (!fieldWasQuoted && field.find_first_not_of(" \t") == std::string::npos) field.clear();
      if (!field.empty() || fieldWasQuoted) {
        throw CsvError("line " + std::to_string(line) + ": a quote inside an unquoted field");
      }
      inQuotes = true;
      fieldWasQuoted = true;
      recordHasContent = true;
    } else if (c == ',') {
      recordHasContent = true;
      endField();
    } else if (c == '\r' || c == '\n') {
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      endRecord();
      ++line;
      recordLine = line;
    } else {
      // Blanks after a closing quote are padding as well.
      if (afterQuote && (c == ' ' || c == '\t')) continue;
      if (afterQuote) throw CsvError("line " + std::to_string(line) + ": text after a closing quote");
      field.push_back(c);
      recordHasContent = true;
    }
  }
  if (inQuotes) throw CsvError("line " + std::to_string(recordLine) + ": a quoted field is not closed");
  if (!field.empty() || !record.empty() || recordHasContent) endRecord();

  if (records.empty()) throw CsvError("the file is empty");
  CsvTable table;
  table.header = std::move(records.front());
  for (auto& name : table.header) {
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.pop_back();
    std::size_t start = name.find_first_not_of(" \t");
    name = start == std::string::npos ? std::string() : name.substr(start);
  }
  for (std::size_t r = 1; r < records.size(); ++r) {
    if (records[r].size() != table.header.size()) {
      throw CsvError("line " + std::to_string(lines[r]) + ": " + std::to_string(records[r].size()) +
                     " fields, the header has " + std::to_string(table.header.size()));
    }
    table.rows.push_back(std::move(records[r]));
    table.lineOfRow.push_back(lines[r]);
  }
  return table;
}

CsvTable readCsvFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw CsvError(path + ": cannot open the file");
  std::stringstream buffer;
  buffer << in.rdbuf();
  if (in.bad()) throw CsvError(path + ": cannot read the file");
  return parseCsv(buffer.str());
}

}  // namespace zucli
