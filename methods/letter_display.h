// Letter display: the means in descending order of their estimates, with letters marking the
// groups of means that are not significantly different from one another (the "lines" display).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "frame/state.h"

namespace zu {

inline constexpr int kLetterColumns = 24;

// The letter-display record, 48 bytes from a pool of its own, replaced on each call. Its first
// word is that pool (destroying the instance destroys it with the record).
struct LetterDisplayRecord {
  ZuPool* pool;              // 0: the pool the record and its arrays live in
  std::int32_t columnCount;  // 8: letter columns in use (0 until the display is complete)
  std::int32_t pad12;
  std::int32_t* order;       // 16: k means by descending estimate
  std::int32_t* columnInUse; // 24: 24 flags, one per character column
  std::int32_t* groupEnd;    // 32: k, for each position the last position of its group
  char* text;                // 40: 2k-1 lines of 24 characters, no terminators
};
static_assert(sizeof(LetterDisplayRecord) == 48);

// BuildLetterDisplay (method-table slot 5), after ComputeAtLevel. Two means at positions i < j of
// the descending order belong to one group when some mean up to i is not significantly different
// (adjusted p-value > alpha) from a mean at j or beyond; pairs of means without a comparison of
// their own (two non-control means, any two single means) count as significantly different.
// Line 2i of the text is the letter line of position i, line 2i-1 the connecting line before it.
// Returns 0; 0x827fe810 when the estimates are absent or one is missing; 0x827fe811 when the
// adjusted p-values are absent or one is missing (both reported); 0x827fe80a (reported) when
// memory runs out; 1 when more than 24 groups would be open at once (record left partly built).
std::uint32_t BuildLetterDisplay(ZuInstanceHandle* handle);

// The display as a caller reads it.
struct LetterDisplayView {
  std::int32_t columnCount = 0;
  std::vector<std::int32_t> order;        // the means, by descending estimate
  std::vector<std::string> meanLetters;   // for each position: its line at the columns in use, left to right
  std::vector<std::string> lines;         // all 2k-1 lines of 24 characters
};

// Reads the complete display of the state (the ComparisonState, attribute 16). False when there
// is none or it was left incomplete.
bool ReadLetterDisplay(const ComparisonState* state, LetterDisplayView* view);

}  // namespace zu
