// One diagnostic journal line assembled from pieces (the matrix prints, the iteration traces).
#pragma once

#include <cstdint>

#include "zuvarta/host_kernel.h"

namespace zu {

// One journal line of at most 1023 characters, assembled from pieces. A piece is appended only
// while the line stays within 1023 characters; the first piece that does not fit closes the line
// and nothing but the closing text of appendClosing is appended afterwards. Numbers are rendered
// with the host's FormatToBuffer into a scratch buffer first.
class JournalLineBuilder {
 public:
  static constexpr int kCapacity = 1024;
  static constexpr int kMaxLength = 1023;

  JournalLineBuilder() noexcept;
  // A fixed text.
  void append(const ZuChar* text) noexcept;
  // A number through a one-conversion format such as u" %8g" (scratch of scratchSize characters).
  void appendNumber(const ZuChar* format, double value, int scratchSize = 20) noexcept;
  // An integer through a one-conversion format such as u" %3d: lambda  = {".
  void appendInteger(const ZuChar* format, std::int64_t value, int scratchSize = kCapacity) noexcept;
  // A closing text appended whenever it still fits, even after a dropped piece.
  void appendClosing(const ZuChar* text) noexcept;
  // JournalPrint at severity 0 of the line as it stands; a null journal prints nothing.
  void print(ZuJournal* journal) const noexcept;
  int length() const noexcept { return length_; }
  const ZuChar* text() const noexcept { return line_; }

 private:
  bool appendPiece(const ZuChar* piece, int n) noexcept;
  ZuChar line_[kCapacity];
  int length_ = 0;
  bool closed_ = false;
};

}  // namespace zu
