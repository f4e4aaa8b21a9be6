// Messages, journal lines and number formatting of an instance.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "frame/state.h"

namespace zu {

// Prints the catalogue message of code to the instance journal (severity from the text's "%1z",
// "%2z" or "%3z" prefix: 4, 3, 2; none: 0) and raises maxSeverity. Returns the journal's result,
// 0 without a journal, 0x803fc002 when the text buffer cannot be allocated.
int ReportMessage(ZuInstanceHandle* handle, std::uint32_t code, ...);
int ReportMessageV(ZuInstanceHandle* handle, std::uint32_t code, va_list* args);

// Prints the catalogue text of code (without its prefix) as a severity-1 journal line: the
// validation notes shown under debug. maxSeverity is not changed.
int NoteMessage(ZuInstanceHandle* handle, std::uint32_t code);

// JournalPrint with the arguments collected into an argument list. length 0: fixed heading.
int JournalLine(ZuJournal* journal, int severity, const ZuChar* text, std::int64_t length, ...);

// ReportStatus with the arguments collected into an argument list; null journal: 0.
int ReportCode(ZuJournal* journal, int severity, std::uint32_t code, ...);

// Renders value: with a formatter and no buffer through the open "BEST" format into the
// formatter's first (selector <= 0) or second (selector > 0) text buffer; with a buffer through
// the host's "%.*g" at precision width. The text is left-justified at the start of the target.
// Returns its length, or 0 on failure.
int FormatNumber(FormatterRecord* formatter, double value, int width, int selector, ZuChar* buffer,
                 std::int64_t capacity);

// Justifies the n characters at p in place: 'L'/'l' left, 'R'/'r' right, 'C'/'c' centred, any
// other mode unchanged. *outLength = characters without the surrounding blanks, *outOffset =
// where they start. A text of blanks only (or n = 0) gives 0 and 0.
void JustifyText(ZuChar* p, std::int64_t n, char mode, std::int64_t* outLength, std::int64_t* outOffset);

// Seconds of the wall clock of the instance's clock extension; 0 without one.
double ElapsedClock(const ComparisonState* state);

// The host's special missing value of a character: '.' and unlisted characters 0xFFFFD1..., '_'
// and '-' 0xFFFFD2..., a letter of alphabet position p (either case) upper 16 bits 0xFFFF and next
// byte 0xBF - p.
double SpecialMissing(char letter);

// Prints the session encoding properties record (create, under debug).
void PrintEncodingDump(ZuJournal* journal, const ZuEncodingInfo& info);

}  // namespace zu
