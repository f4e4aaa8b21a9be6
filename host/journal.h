// Host journals: every printed line is kept (severity, UTF-8 text, and the message code for lines
// printed by ReportStatus) for the journal's owner to read back; lines may also be echoed to
// stderr. The module's instance journal (JournalCreate) and the environment a host hands to the
// module's exports are both host journals.
//
// JournalPrint: length 0 prints the zero-terminated text as it stands (a fixed heading); otherwise
// the text is a format of that many characters filled from the argument list (wide_printf.h).
// MessageText renders the catalogue text of a code, prefix included. ReportStatus prints it with
// the prefix's severity and without the prefix, or with the given severity when it has none.
//
// A journal's lines outlive it: when a journal is destroyed its lines move to a short list of
// retired journals, so a caller can still read what a failed create printed before it unwound.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "zuvarta/host_kernel.h"

namespace zuhost {

struct JournalLine {
  int severity = 0;
  std::string text;        // UTF-8, without a severity prefix
  std::uint32_t code = 0;  // the message code for ReportStatus lines, else 0
};

// JournalCreate of the host table. The options' locale and the parent are recorded, not used.
ZuJournal* createJournal(const ZuJournalOptions* options, void* parent, const ZuChar* name);

// Reading back a live host journal (empty for anything else).
bool isHostJournal(const ZuJournal* journal);
std::vector<JournalLine> journalLines(const ZuJournal* journal);
std::string journalName(const ZuJournal* journal);
std::uint64_t journalId(const ZuJournal* journal);  // 0 for anything else

// Journals are numbered from 1 in creation order; journalSequence() is the last number given.
std::uint64_t journalSequence();
// Destroyed journals numbered above afterId (oldest first; only the last 256 are kept).
struct RetiredJournal {
  std::uint64_t id = 0;
  std::string name;
  std::vector<JournalLine> lines;
};
std::vector<RetiredJournal> retiredJournalsSince(std::uint64_t afterId);

// Echo to stderr for journals created from now by JournalCreate (off by default).
void setDefaultJournalEcho(bool echo);

std::int64_t liveJournals();

// A journal owned by host-side C++ code, e.g. the environment passed to the module.
class Journal {
 public:
  explicit Journal(std::string_view name = "environment", bool echo = false);
  ~Journal();
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;

  ZuJournal* get() const { return journal_; }
  std::vector<JournalLine> lines() const;
  void clear();
  void setEcho(bool echo);
  // Adds a line of host text (UTF-8) with the given severity.
  void print(int severity, std::string_view text);

 private:
  ZuJournal* journal_;
};

// Adds a line of host text to any host journal (ignored for anything else).
void printToJournal(ZuJournal* journal, int severity, std::string_view text);

}  // namespace zuhost
