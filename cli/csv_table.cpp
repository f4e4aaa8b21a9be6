#include "cli/csv_table.h"

#include <csv.h>

#include <memory>

namespace zucli {
namespace {

std::string trimmed(const std::string& s) {
  const std::size_t start = s.find_first_not_of(" \t");
  if (start == std::string::npos) return std::string();
  return s.substr(start, s.find_last_not_of(" \t") - start + 1);
}

std::string separatorName(char separator) {
  return separator == '\t' ? "tab" : std::string("'") + separator + "'";
}

// The state the parser's callbacks fill in. libcsv reports fields and row ends but no positions;
// the text is fed one physical line at a time, so the line being parsed is always known, and the
// line where a row (or a field) began is remembered when it begins.
struct Reader {
  std::vector<std::vector<std::string>> records;
  std::vector<int> lines;
  std::vector<std::string> record;
  int line = 1;              // the physical line being fed
  bool rowStarted = false;   // some text of the current row has been fed
  int rowStartLine = 1;
  int fieldStartLine = 1;    // where the field being read began
};

void onField(void* data, std::size_t length, void* state) {
  auto& r = *static_cast<Reader*>(state);
  r.record.emplace_back(data == nullptr ? "" : std::string(static_cast<const char*>(data), length));
  r.fieldStartLine = r.line;
}

void onRowEnd(int, void* state) {
  auto& r = *static_cast<Reader*>(state);
  r.records.push_back(std::move(r.record));
  r.lines.push_back(r.rowStartLine);
  r.record.clear();
  r.rowStarted = false;
}

int isBlank(unsigned char c) { return c == ' ' || c == '\t'; }
int isSpaceOnly(unsigned char c) { return c == ' '; }

}  // namespace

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

char separatorFromName(const std::string& name) {
  if (name == "auto") return 0;
  if (name == ",") return ',';
  if (name == ";") return ';';
  if (name == "tab" || name == "\t" || name == "\\t") return '\t';
  throw CsvError("--sep: '" + name + "' is not a separator (known: auto, ',', ';', tab)");
}

char detectSeparator(std::string_view text) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  std::size_t commas = 0, semicolons = 0, tabs = 0;
  bool inQuotes = false, content = false;
  for (const char c : text) {
    if (c == '"') {
      inQuotes = !inQuotes;  // a doubled quote toggles twice
      content = true;
    } else if (inQuotes) {
      continue;
    } else if (c == '\n' || c == '\r') {
      if (content) break;  // the end of the first non-blank line
    } else if (c == ',') {
      ++commas;
      content = true;
    } else if (c == ';') {
      ++semicolons;
      content = true;
    } else if (c == '\t') {
      ++tabs;
    } else if (c != ' ') {
      content = true;
    }
  }
  if (semicolons > commas && semicolons >= tabs) return ';';
  if (tabs > commas && tabs > semicolons) return '\t';
  return ',';
}

CsvTable parseCsv(const std::string& input, char separator) {
  std::string_view text(input);
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  if (separator == 0) separator = detectSeparator(text);

  csv_parser parser;
  if (csv_init(&parser, CSV_STRICT | CSV_STRICT_FINI) != 0) throw CsvError("cannot start the CSV reader");
  std::unique_ptr<csv_parser, void (*)(csv_parser*)> owner(&parser, [](csv_parser* p) { csv_free(p); });
  csv_set_delim(&parser, static_cast<unsigned char>(separator));
  // Blanks around a field are padding; with a tab as the separator only spaces are.
  csv_set_space_func(&parser, separator == '\t' ? isSpaceOnly : isBlank);

  Reader reader;
  auto parseError = [&](const std::string& what) {
    return CsvError("line " + std::to_string(reader.line) + ", field " + std::to_string(reader.record.size() + 1) +
                    ": " + what);
  };
  std::size_t at = 0;
  while (at < text.size()) {
    // One physical line: up to and including LF, CRLF or a lone CR.
    std::size_t end = text.find_first_of("\r\n", at);
    end = end == std::string_view::npos ? text.size() : end + 1;
    if (end < text.size() && text[end - 1] == '\r' && text[end] == '\n') ++end;
    const std::string_view chunk = text.substr(at, end - at);
    if (!reader.rowStarted && chunk.find_first_not_of(" \t\r\n") != std::string_view::npos) {
      reader.rowStarted = true;
      reader.rowStartLine = reader.line;
      reader.fieldStartLine = reader.line;
    }
    const std::size_t used = csv_parse(&parser, chunk.data(), chunk.size(), onField, onRowEnd, &reader);
    if (used != chunk.size()) {
      if (csv_error(&parser) != CSV_EPARSE) throw CsvError(std::string("the CSV reader failed: ") + csv_strerror(csv_error(&parser)));
      // The parser stops on the byte at fault: a quote where a field has already begun, or
      // something other than a separator or a line end after a closing quote.
      const std::size_t fault = used < chunk.size() ? used : chunk.size() - 1;
      const std::size_t before = chunk.find_last_not_of(" \t", fault == 0 ? 0 : fault - 1);
      const bool afterClosingQuote = fault > 0 && before != std::string_view::npos && chunk[before] == '"';
      throw parseError(afterClosingQuote ? "text after a closing quote"
                           : "a quote inside an unquoted field (quote the whole field and double the quote)");
    }
    at = end;
    ++reader.line;
  }
  if (csv_fini(&parser, onField, onRowEnd, &reader) != 0) {
    throw CsvError("line " + std::to_string(reader.fieldStartLine) + ", field " + std::to_string(reader.record.size() + 1) +
                   ": a quoted field is not closed");
  }

  if (reader.records.empty()) throw CsvError("the file is empty");
  CsvTable table;
  table.separator = separator;
  table.header = std::move(reader.records.front());
  for (auto& name : table.header) name = trimmed(name);
  for (std::size_t r = 1; r < reader.records.size(); ++r) {
    if (reader.records[r].size() != table.header.size()) {
      std::string message = "line " + std::to_string(reader.lines[r]) + ": " + std::to_string(reader.records[r].size()) +
                            " fields, the header has " + std::to_string(table.header.size());
      // A table whose header has one column but rows with several was probably read with the
      // wrong separator.
      if (table.header.size() == 1) message += " (read with the separator " + separatorName(separator) + "; see --sep)";
      throw CsvError(message);
    }
    table.rows.push_back(std::move(reader.records[r]));
    table.lineOfRow.push_back(reader.lines[r]);
  }
  return table;
}

}  // namespace zucli
