// Printing a run: one JSON object (the command line's contract), or a readable report.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/oneway_summary.h"
#include "cli/run_request.h"

namespace zucli {

// The JSON object of the contract for a run.
nlohmann::ordered_json runToJson(const RunResult& run);

// The limit a one-sided comparison does not test: the upper one for the comparisons with a control
// that test mean > control and for tests of single means with sidedness 'L', the lower one for
// mean < control and single means with 'U'. The records hold a number there (both limits come
// from the one-sided critical value); printed results show it as infinite (text) or null (JSON).
enum class UntestedLimit { kNone, kLower, kUpper };
UntestedLimit untestedLimit(const RunResult& run);

// Step-down: the mode's name ("plain" for stepDown 1, "constrained" for 2 and more) and the word
// for what the run gave: "complete"; "time limit" (the set search stopped at timeLimit, or at its
// memory budget, and the remaining steps use the conservative plain sets); "not available" (the library has no step-down
// for this type and method, or no step-down record: the values are single-step ones); "missing
// statistic" and "out of memory" (the run failed).
std::string stepDownModeName(const StepDownSummary& stepDown);
std::string stepDownStatusWord(const StepDownSummary& stepDown);
// True when the adjusted p-values are step-down ones (status "complete" or "time limit").
bool stepDownApplied(const RunResult& run);
// True when a logically constrained search stored sets stopped at the size limit without completing
// them (setOption nonzero with 0 <= setLimit < m): adjustments can then be too small.
bool setLimitUncompleted(const RunResult& run);
// The report's lines on the step-down run (which one, the time limit, the uncompleted sets, or
// that step-down is not available); empty without a step-down request.
std::vector<std::string> stepDownLines(const RunResult& run);

// What the report and stderr say about a step-down run.
inline constexpr const char* kStepDownNotAvailable = "step-down not available for this type and method; single-step values shown";
inline constexpr const char* kStepDownNotRun = "step-down not run by the library; single-step values shown";
inline constexpr const char* kStepDownTimeLimit = "time limit reached: conservative sets used";
inline constexpr const char* kStepDownSetBudget =
    "the search for the hypothesis sets outgrew its memory budget: conservative sets used";
inline constexpr const char* kStepDownUncontrolled =
    "set size limit with setOption != 0: sets stopped at the limit are not completed, so the family-wise "
    "error rate is not controlled";

// Readable p-value: "<.0001" below 0.0001, else four decimals; "." when missing.
std::string formatPValue(double p);
// Readable number with the given significant digits; "." when missing, the letter of a special
// missing value.
std::string formatReadable(double value, int digits = 6);

// The one-way keys added to the JSON object by `anova`: "groups" [{"label","n","mean"}], "mse",
// "dfError", and "observations" and "skippedRows" (rows without a response or group: empty or a
// missing-value code; in the wide layout "emptyResponse" counts the missing cells), and for the wide
// layout "groupsWithoutData" (columns whose cells are all missing).
void addOneWayJson(nlohmann::ordered_json& out, const OneWaySummary& summary);

struct TextReportContext {
  std::vector<std::string> labels;  // the means' names (indices when empty)
  std::string title;                // first line
  double alpha = 0.05;
  double df = 0;                    // missing: infinite
  std::int32_t method = 0;
  std::vector<double> estimates;    // the means' values, shown beside the letters when given
  int digits = 6;                   // significant digits of the columns of numbers (t: two fewer)
  bool preciseCritical = false;     // the critical value was refined (--precise)
};

// The context of a request's report: its labels, level, degrees of freedom and method.
TextReportContext reportContextFor(const RequestData& data, int digits);

// The groups table of a one-way analysis (group, N, mean), the observation count, the rows (wide
// layout: cells) skipped, and the error mean square with its degrees of freedom.
void printOneWayTable(std::ostream& out, const OneWaySummary& summary, const std::string& response,
                      const std::string& group, bool wide = false, int digits = 6);

// The comparisons table, critical value, letters (the display chooseLetters picks, with a line
// saying so when it is not the library's) and the journal's warnings and errors.
void printTextReport(std::ostream& out, const RunResult& run, const TextReportContext& context);

// The method as the report's heading describes it ("exact (studentized range; ...)", with
// ", critical value refined (precise)" after a refinement), and a
// comparison's name as its table shows it ("a - b", "a - average").
std::string reportMethodName(const RunResult& run, const TextReportContext& context);
std::string reportComparisonName(const RunResult& run, const TextReportContext& context, const ComparisonRow& row);

// The comparisons as CSV for spreadsheets: a header row, then one row per comparison with its name
// ("a - b"), the labels of its means (first, second; second empty for a single mean or the
// average), estimate, stderr, t, lower, upper and pAdjusted ("p" for the unadjusted t method).
// Numbers in their shortest round-trip form; a missing value, and the limit a one-sided
// comparison does not test, is an empty cell. Fields with a comma, quote, line break or edge
// blanks are quoted.
void printComparisonsCsv(std::ostream& out, const RunResult& run, const TextReportContext& context);

// The letters of each mean in the display's order, keeping only the character columns that some
// mean uses and separating them by a blank ("A  ", "A B", "  B"). Accepts the display as one line
// per mean or as the 2k-1 lines with connecting lines between the means.
std::vector<std::string> compactLetters(const LetterDisplay& letters);

// One line naming the pairs of means that share a letter of the library's runs display
// (run.letters) although they differ significantly ("A and C (adjusted p 0.0095), ..."), empty
// when it has no such pair. Beyond five pairs: their count, the first five and how many more.
std::string letterConflictText(const RunResult& run, const std::vector<std::string>& labels);
// The same for the display a report shows (chooseLetters in cli/letter_absorb.h): empty when the
// insert-and-absorb display replaced the runs display. A front end that shows
// compactLetters(chooseLetters(run)->display) pairs it with this text.
std::string shownLetterConflictText(const RunResult& run, const std::vector<std::string>& labels);

// The warning for comparisons that have a standard error and an adjusted p-value but no confidence
// limits ("2 of 3 comparisons have no confidence limits: ..."), empty when there are none: the
// module succeeds without a critical value when its quantile cannot be computed (an alpha such as
// 1e-300 or 1 - 1e-16). alpha is shown by its shortest round-trip text.
std::string withoutLimitsWarning(const RunResult& run, double alpha);

// What a person must know about comparisons left without results, one entry per cause, each
// naming its comparisons: outside the family the comparisonMask selects (a note), no usable
// standard error, a standard error of zero, a missing estimate, no test statistic, no p-value
// because the distribution could not be evaluated (naming degrees of freedom below one or means of
// zero variance when those take part), no limits because no critical value was computed. When
// any comparison lacks a p-value or limits, the journal's lines of severity 2 and more (the
// module's own word on what failed) follow as notes.
struct RunMessage {
  bool warning = false;  // false: a note
  std::string text;      // one line
};
std::vector<RunMessage> runMessages(const RunResult& run, const RequestData& data);

// "OPERATION failed (status 0x...)" and the journal's first error line, as a failed run is reported.
std::string runFailureText(const RunResult& run);

// Ends a command after its result is printed: on a failed run the failing operation, its status
// and the journal's first error on stderr (exit 1); otherwise runMessages and the letter display's
// conflicts on stderr as "zuvarta COMMAND: warning: ..." or "note: ..." lines (exit 0).
int finishRun(std::ostream& err, const std::string& command, const RunResult& run, const RequestData& data);

// Ends a command whose simulation Ctrl-C stopped: one line on stderr, nothing on stdout (the run
// has no result), exit status 130.
int finishInterrupted(std::ostream& err, const std::string& command);

}  // namespace zucli
