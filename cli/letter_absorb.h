// Letter displays that never join two means that differ significantly.
//
// The library draws each letter as a run of means in sorted order. With unequal standard errors
// significance is not monotone in the distance between sorted means, so a run can give one letter
// to a pair whose comparison is significant. For such runs the command line draws the display by
// insert and absorb instead: start with one letter held by every mean; for each significant pair,
// split every letter held by both into one without the first mean and one without the second;
// drop every letter whose means are a subset of another letter's. What remains are the largest
// sets of means with no significant pair among them, so two means share a letter exactly when
// their difference is not significant.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/run_request.h"

namespace zucli {

// The letters of an insert-and-absorb display of k means (positions 0..k-1) whose significant
// pairs are given: each letter as the set of positions holding it (columns[c][i]), no letter
// holding both means of a significant pair, every other pair sharing a letter, no letter's set
// inside another's. Letters are ordered by their first position, then by the following ones.
// Empty optional when more than maxColumns letters are held at some step (the count can grow
// quickly with many means and scattered significant pairs); pairs naming a position >= k or a
// mean twice are ignored.
std::optional<std::vector<std::vector<bool>>> insertAbsorbColumns(std::size_t k,
                                                                 const std::vector<std::pair<std::size_t, std::size_t>>& significant,
                                                                 std::size_t maxColumns);

// The names of the letters: a to z, then A to Z.
inline constexpr std::size_t kMaxLetterNames = 52;
char letterName(std::size_t column);

// One line per position: character c is the name of letter c when the position holds it, else a
// blank. The letters of a mean therefore read in alphabetical order.
std::vector<std::string> letterLines(const std::vector<std::vector<bool>>& columns, std::size_t k);

// The display a report shows for a run with letters.
struct LetterChoice {
  // The library's runs display, or (absorbed) the insert-and-absorb display over the same order.
  LetterDisplay display;
  bool absorbed = false;
  // How many significant pairs the runs display joined (its conflicts); with absorbed these are
  // the reason for the switch.
  std::size_t runsConflicts = 0;
  // The runs display joins significant pairs but the insert-and-absorb display would need more
  // than kMaxLetterNames letters: the runs display is shown, with its conflicts.
  bool tooManyLetters = false;
};

// The pairs of display positions (positions in run.letters->order) whose two-mean comparison has
// an adjusted p-value at or below the run's alpha.
std::vector<std::pair<std::size_t, std::size_t>> significantPositions(const RunResult& run);

// Chooses the display: the runs display when it joins no significant pair (or when the type does
// not compare every pair), else the insert-and-absorb display. Empty without letters.
std::optional<LetterChoice> chooseLetters(const RunResult& run);

// One line saying which display is shown, empty for the runs display without conflicts:
// "Letters: insert-and-absorb display (the runs display joined N significant pairs)".
std::string letterChoiceLine(const LetterChoice& choice);

// Whether letters mean anything for a comparison type: they need every pair of means compared.
// Empty when they do; else the reason ("comparisons with a control compare no two other means").
std::string lettersUnavailableReason(std::int32_t comparisonType);

}  // namespace zucli
