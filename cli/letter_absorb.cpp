#include "cli/letter_absorb.h"

#include <algorithm>

#include "zuvarta/common.h"

namespace zucli {

namespace {

// A letter's set of positions, one bit each.
using Bits = std::vector<std::uint64_t>;

bool has(const Bits& set, std::size_t i) { return (set[i / 64] >> (i % 64)) & 1u; }
void drop(Bits& set, std::size_t i) { set[i / 64] &= ~(std::uint64_t{1} << (i % 64)); }

bool subsetOf(const Bits& a, const Bits& b) {
  for (std::size_t w = 0; w < a.size(); ++w) {
    if ((a[w] & ~b[w]) != 0) return false;
  }
  return true;
}

}  // namespace

std::optional<std::vector<std::vector<bool>>> insertAbsorbColumns(std::size_t k,
                                                                 const std::vector<std::pair<std::size_t, std::size_t>>& significant,
                                                                 std::size_t maxColumns) {
  std::vector<std::vector<bool>> result;
  if (k == 0) return result;
  const std::size_t words = (k + 63) / 64;
  Bits all(words, 0);
  for (std::size_t i = 0; i < k; ++i) all[i / 64] |= std::uint64_t{1} << (i % 64);
  std::vector<Bits> columns{all};
  for (const auto& [i, j] : significant) {
    if (i >= k || j >= k || i == j) continue;
    // Insert: every letter holding both means splits into one without each of them. The letters
    // that hold at most one were largest before and stay so (the new ones are smaller than the
    // letters they came from), so only the new ones can be absorbed.
    std::vector<Bits> kept, split;
    for (Bits& column : columns) {
      if (has(column, i) && has(column, j)) {
        Bits withoutI = column, withoutJ = std::move(column);
        drop(withoutI, i);
        drop(withoutJ, j);
        split.push_back(std::move(withoutI));
        split.push_back(std::move(withoutJ));
      } else {
        kept.push_back(std::move(column));
      }
    }
    // Absorb: a new letter goes when its set lies inside a kept letter or another new one (of two
    // equal new sets the first stays).
    for (std::size_t a = 0; a < split.size(); ++a) {
      bool absorbed = false;
      for (std::size_t b = 0; b < kept.size() && !absorbed; ++b) absorbed = subsetOf(split[a], kept[b]);
      for (std::size_t b = 0; b < split.size() && !absorbed; ++b) {
        if (b == a) continue;
        const bool inside = subsetOf(split[a], split[b]);
        absorbed = inside && (split[a] != split[b] || b < a);
      }
      if (!absorbed) kept.push_back(split[a]);
    }
    columns = std::move(kept);
    if (columns.size() > maxColumns) return std::nullopt;
  }
  for (const Bits& column : columns) {
    std::vector<bool> members(k);
    for (std::size_t i = 0; i < k; ++i) members[i] = has(column, i);
    result.push_back(std::move(members));
  }
  // By first position, then the following ones: comparing the membership vectors with a member
  // ranking before a non-member.
  std::sort(result.begin(), result.end(), [](const std::vector<bool>& a, const std::vector<bool>& b) {
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (a[i] != b[i]) return static_cast<bool>(a[i]);
    }
    return false;
  });
  return result;
}

char letterName(std::size_t column) {
  if (column < 26) return static_cast<char>('a' + column);
  if (column < kMaxLetterNames) return static_cast<char>('A' + (column - 26));
  return '?';
}

std::vector<std::string> letterLines(const std::vector<std::vector<bool>>& columns, std::size_t k) {
  std::vector<std::string> lines(k, std::string(columns.size(), ' '));
  for (std::size_t c = 0; c < columns.size(); ++c) {
    for (std::size_t i = 0; i < k && i < columns[c].size(); ++i) {
      if (columns[c][i]) lines[i][c] = letterName(c);
    }
  }
  return lines;
}

std::vector<std::pair<std::size_t, std::size_t>> significantPositions(const RunResult& run) {
  std::vector<std::pair<std::size_t, std::size_t>> out;
  if (!run.letters) return out;
  const auto& order = run.letters->order;
  // Position of each mean in the display.
  int largest = -1;
  for (const int mean : order) largest = std::max(largest, mean);
  std::vector<std::size_t> position(static_cast<std::size_t>(largest + 1), order.size());
  for (std::size_t p = 0; p < order.size(); ++p) {
    if (order[p] >= 0) position[static_cast<std::size_t>(order[p])] = p;
  }
  auto at = [&](int mean) {
    return mean >= 0 && static_cast<std::size_t>(mean) < position.size() ? position[static_cast<std::size_t>(mean)]
                                                                          : order.size();
  };
  for (const auto& row : run.comparisons) {
    if (row.means.size() != 2 || zu::isMissingOrNan(row.pAdjusted) || !(row.pAdjusted <= run.alpha)) continue;
    const std::size_t a = at(row.means[0]), b = at(row.means[1]);
    if (a < order.size() && b < order.size() && a != b) out.emplace_back(std::min(a, b), std::max(a, b));
  }
  return out;
}

std::optional<LetterChoice> chooseLetters(const RunResult& run) {
  if (!run.letters) return std::nullopt;
  LetterChoice choice;
  choice.display = *run.letters;
  choice.runsConflicts = run.letters->conflicts.size();
  const std::int32_t type = run.typeInUse != 0 ? run.typeInUse : run.requestType != 0 ? run.requestType : zu::kTypeAllPairs;
  if (choice.runsConflicts == 0 || type != zu::kTypeAllPairs) return choice;
  const std::size_t k = run.letters->order.size();
  // The letters held at an intermediate step may outnumber the final ones: build with room to
  // spare, then require the final display to fit the names.
  constexpr std::size_t kWorkingColumns = 2000;
  const auto columns = insertAbsorbColumns(k, significantPositions(run), kWorkingColumns);
  if (!columns || columns->size() > kMaxLetterNames) {
    choice.tooManyLetters = true;
    return choice;
  }
  choice.absorbed = true;
  choice.display.lines = letterLines(*columns, k);
  choice.display.columns = static_cast<int>(columns->size());
  choice.display.conflicts.clear();
  return choice;
}

std::string letterChoiceLine(const LetterChoice& choice) {
  const std::string pairs =
      std::to_string(choice.runsConflicts) + " significant pair" + (choice.runsConflicts == 1 ? "" : "s");
  if (choice.absorbed) return "Letters: insert-and-absorb display (the runs display joined " + pairs + ")";
  if (choice.tooManyLetters) {
    return "Letters: runs display; it joins " + pairs + ", and the display without such pairs needs more than the " +
           std::to_string(kMaxLetterNames) + " letters available";
  }
  return "";
}

std::string lettersUnavailableReason(std::int32_t comparisonType) {
  switch (comparisonType) {
    case zu::kTypeControl:
    case zu::kTypeControlUpper:
    case zu::kTypeControlLower:
      return "comparisons with a control compare no two other means";
    case zu::kTypeMeanDeviation:
      return "analysis of means compares each mean with the average, not with the other means";
    default:
      return "";
  }
}

}  // namespace zucli
