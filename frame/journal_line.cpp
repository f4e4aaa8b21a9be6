// One diagnostic journal line assembled from pieces; see journal_line.h.
#include "frame/journal_line.h"

#include <cstddef>
#include <cstring>

#include "frame/host_access.h"
#include "frame/messages.h"

namespace zu {

JournalLineBuilder::JournalLineBuilder() noexcept { line_[0] = 0; }

bool JournalLineBuilder::appendPiece(const ZuChar* piece, int n) noexcept {
  if (closed_) return false;
  if (n < 0 || length_ + n > kMaxLength) {
    closed_ = true;
    return false;
  }
  std::memcpy(line_ + length_, piece, static_cast<std::size_t>(n) * sizeof(ZuChar));
  length_ += n;
  line_[length_] = 0;
  return true;
}

void JournalLineBuilder::append(const ZuChar* text) noexcept {
  appendPiece(text, static_cast<int>(wideLength(text)));
}

namespace {

// Renders one value through a one-conversion format into scratch (at most scratchSize characters,
// capped at the line's capacity). Returns the characters written, or -1 when the host cannot format.
template <class Value>
int formatPiece(const ZuChar* format, Value value, int scratchSize, ZuChar* scratch) noexcept {
  const ZuHostTable* host = hostTable();
  if (host == nullptr || host->FormatToBuffer == nullptr) return -1;
  if (scratchSize > JournalLineBuilder::kCapacity) scratchSize = JournalLineBuilder::kCapacity;
  std::int64_t n = 0;
  if (host->FormatToBuffer(nullptr, format, static_cast<std::int64_t>(wideLength(format)), scratch,
                           scratchSize, &n, value) != 0) {
    return -1;
  }
  return static_cast<int>(n > scratchSize ? scratchSize : n);
}

}  // namespace

void JournalLineBuilder::appendNumber(const ZuChar* format, double value, int scratchSize) noexcept {
  if (closed_) return;
  ZuChar scratch[kCapacity];
  const int n = formatPiece(format, value, scratchSize, scratch);
  if (n >= 0) appendPiece(scratch, n);
}

void JournalLineBuilder::appendInteger(const ZuChar* format, std::int64_t value, int scratchSize) noexcept {
  if (closed_) return;
  ZuChar scratch[kCapacity];
  const int n = formatPiece(format, value, scratchSize, scratch);
  if (n >= 0) appendPiece(scratch, n);
}

void JournalLineBuilder::appendClosing(const ZuChar* text) noexcept {
  const int n = static_cast<int>(wideLength(text));
  if (length_ + n > kMaxLength) return;
  std::memcpy(line_ + length_, text, static_cast<std::size_t>(n) * sizeof(ZuChar));
  length_ += n;
  line_[length_] = 0;
}

void JournalLineBuilder::print(ZuJournal* journal) const noexcept {
  // Printed as a fixed text (length 0): the line is never read as a format.
  if (journal != nullptr) JournalLine(journal, 0, line_, 0);
}

}  // namespace zu
