// zuvarta: simultaneous inference among k estimated means, from the command line.
#include <CLI/CLI.hpp>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <iostream>
#include <sstream>

#include "cli/commands.h"
#include "cli/mpi_session.h"

namespace {

// Flattens repeated option values and comma-separated entries into one list in their given order,
// dropping empty pieces; e.g. {"1,2", "3,,4"} gives 1, 2, 3, 4, and a trailing comma adds nothing.
std::vector<std::string> splitList(const std::vector<std::string>& items) {
  std::vector<std::string> out;
  for (const auto& item : items) {
    std::stringstream stream(item);
    std::string part;
    while (std::getline(stream, part, ',')) {
      if (!part.empty()) out.push_back(part);
    }
  }
  return out;
}

// Accepts one of the names; the message lists them all.
CLI::Validator oneOf(std::vector<std::string> names) {
  // The list of names is joined once, when the validator is built, and reused by every failing
  // message; e.g. {"long", "wide"} gives "long, wide".
  std::string list;
  for (const auto& n : names) list += (list.empty() ? "" : ", ") + n;
  // Both the names and the joined list are captured by value, so the validator does not depend on
  // the caller's vector. An empty returned string means the value is accepted.
  return CLI::Validator(
      [names, list](std::string& value) -> std::string {
        for (const auto& n : names) {
          // The match is exact and case-sensitive: "Long" is rejected where "long" is known.
          if (value == n) return {};
        }
        return "unknown value '" + value + "' (known: " + list + ")";
      },
      "NAME");
}

// A number strictly between 0 and 1 (a level or an accuracy).
CLI::Validator openUnitInterval() {
  return CLI::Validator(
      [](std::string& value) -> std::string {
        char* end = nullptr;
        // strtod must consume the whole text: "0.5x" stops early and is refused. The empty check
        // is separate because on empty text the end pointer already equals the text's end.
        const double x = std::strtod(value.c_str(), &end);
        if (value.empty() || end != value.c_str() + value.size()) return "'" + value + "' is not a number";
        // The negated test also refuses "nan", which strtod accepts but which fails both
        // comparisons, and "inf", which fails the upper bound.
        if (!(x > 0 && x < 1)) return "'" + value + "' must lie in (0, 1)";
        return {};
      },
      "(0,1)");
}

// A whole number of bytes, at least 1 (digits only, within 64 bits).
CLI::Validator positiveByteCount() {
  return CLI::Validator(
      [](std::string& value) -> std::string {
        // Digits only, so signs, spaces, decimal points and exponents are refused. The second test
        // then refuses all-zero text such as "0" or "000".
        const bool digits = !value.empty() && value.find_first_not_of("0123456789") == std::string::npos;
        if (!digits || value.find_first_not_of('0') == std::string::npos) {
          return "'" + value + "' is not a whole number of bytes, at least 1";
        }
        // 18446744073709551615 is the largest unsigned 64-bit value. With exactly 20 digits,
        // string comparison orders like numeric comparison because both strings have the same
        // length. Any longer text is refused without comparing.
        if (value.size() > 20 || (value.size() == 20 && value > "18446744073709551615")) {
          return "'" + value + "' is beyond 18446744073709551615";
        }
        return {};
      },
      "BYTES");
}

}  // namespace

// Builds the command line with four subcommands, parses it, hands the input paths to the session,
// then runs the one chosen command. Options are bound to fields of the options structs, which the
// parse fills in. Usage and parse errors and any exception from a command give status 2.
static int runCommandLine(int argc, char** argv, zucli::MpiSession& session) {
  CLI::App app{
      "zuvarta: simultaneous inference among k estimated means.\n"
      "All pairwise comparisons, many-to-one comparisons with a control, analysis of means and\n"
      "tests of single means, adjusted by the exact method of the comparison type, Bonferroni,\n"
      "Sidak, the studentized maximum modulus, Scheffe, simulation or plain t.",
      "zuvarta"};
  // ZU_PROJECT_VERSION must expand to a string literal, which is joined to "zuvarta " at compile
  // time.
  app.set_version_flag("--version", "zuvarta " ZU_PROJECT_VERSION);
  // Exactly one subcommand is required. A missing or unrecognised command word therefore surfaces
  // as a ParseError, which is handled below.
  app.require_subcommand(1);

  zucli::CompareOptions compare;
  auto* compareCommand = app.add_subcommand(
      "compare",
      "Run one request (JSON) through the library: statistics, critical value, limits, adjusted p-values.\n"
      "For per-mean tests (comparisonType \"means\") sidedness \"U\" rejects for negative values.\n"
      "Step-down testing: \"stepDown\": 1 plain, 2 logically constrained (the powerful one; with\n"
      "\"timeLimit\", default 60 seconds, for finding the hypothesis sets); the limits stay single-step.");
  // The positional request is optional here. Whether enough input was given is checked only after
  // parsing, once the CSV options are known.
  compareCommand->add_option("request", compare.requestPath,
                             "request file (JSON), or - for standard input; may be left out with --estimates and --covariance");
  compareCommand->add_option("--estimates", compare.estimatesPath,
                             "CSV of the k estimates (a column, labels optional), in place of the request's k and estimates");
  compareCommand->add_option("--covariance", compare.covariancePath,
                             "CSV of their k-by-k covariance matrix (header of labels, row labels optional), in place of\n"
                             "the request's covariance");
  compareCommand->add_flag("--json", compare.json, "print one JSON object");
  // Giving both --csv and --json to compare is a parse error.
  compareCommand->add_flag("--csv", compare.csv, "print the comparisons as CSV (labels, estimate, stderr, t, limits, p) for spreadsheets")
      ->excludes("--json");
  compareCommand->add_option("--digits", compare.digits, "significant digits of the tables' numbers, 1 to 15 (default 6; t values two fewer)")
      ->check(CLI::Range(1, 15));
  compareCommand->add_option("--plot", compare.plotPath, "also draw the simultaneous intervals to FILE.svg, FILE.png or FILE.pdf");
  compareCommand->add_flag("--letters", compare.letters, "also build the letter display");
  compareCommand->add_flag("--precise", compare.precise,
                           "refine the critical value (methods exact and smm) until |P(c) - (1 - alpha)| <= 1e-10,\n"
                           "and the limits with it; p-values unchanged");
  // The limit is checked as text by positiveByteCount before CLI11 converts it into maxInputBytes.
  compareCommand->add_option("--max-input", compare.maxInputBytes, "refuse a request longer than this many bytes (default 268435456)")
      ->check(positiveByteCount());

  zucli::DistOptions dist;
  // The raw --cdf and --quantile values are collected here and split on commas only after parsing.
  std::vector<std::string> cdfItems, quantileItems;
  auto* distCommand = app.add_subcommand("dist", "Probabilities and quantiles of the library's distributions.");
  distCommand->add_option("family", dist.family,
                          "normal | t | chisq | f | beta | gamma | range | group-range | dunnett | smm | anom")
      ->required();
  auto* cdfOption = distCommand->add_option("--cdf", cdfItems, "probability P(X <= x) at x[,x...]");
  // Zero or one value: the option may appear bare, to choose the operation for --batch, or with a
  // list. count() below tells whether it was given at all.
  cdfOption->expected(0, 1);
  auto* quantileOption = distCommand->add_option("--quantile", quantileItems, "quantile at p[,p...]");
  quantileOption->expected(0, 1);
  distCommand->add_option("--batch", dist.batchFile, "read one argument per line (with --cdf or --quantile as a bare flag)");
  distCommand->add_option("--max-input", dist.maxInputBytes, "refuse a --batch file longer than this many bytes (default 268435456)")
      ->check(positiveByteCount());
  distCommand->add_flag("--json", dist.json, "print JSON");
  distCommand->add_flag("--precise", dist.precise, "refine maximum-statistic quantiles until |P(q) - p| <= 1e-10");
  distCommand->add_option("--df", dist.df, "[t chisq range group-range dunnett smm anom] degrees of freedom (inf allowed\n"
                          "where it makes sense; left out: infinite for the maximum statistics)");
  distCommand->add_option("--df1", dist.df1, "[f] numerator degrees of freedom");
  distCommand->add_option("--df2", dist.df2, "[f] denominator degrees of freedom (inf allowed)");
  distCommand->add_option("--a", dist.a, "[beta] first shape");
  distCommand->add_option("--b", dist.b, "[beta] second shape");
  distCommand->add_option("--shape", dist.shape, "[gamma] shape");
  distCommand->add_option("--k", dist.k, "[range anom] number of means");
  distCommand->add_option("--sizes", dist.sizes, "[group-range] group sizes d1,d2,...");
  distCommand->add_option("--mult", dist.mult, "[group-range dunnett smm] multiplicities m1,m2,...");
  distCommand->add_option("--lambda", dist.lambda, "[dunnett] loadings l1,l2,...");
  // Any value other than 1 or 2 is a parse error.
  distCommand->add_option("--sides", dist.sides, "[dunnett] 2 (two-sided, default) or 1")->check(CLI::IsMember({1, 2}));
  distCommand->add_option("--m", dist.m, "[smm] number of independent variates");
  distCommand->add_option("--sigma", dist.sigma, "[smm] scales s1,s2,...");
  distCommand->add_option("--weights", dist.weights, "[anom] weights w1,w2,...");

  zucli::AnovaOptions anova;
  auto* anovaCommand = app.add_subcommand("anova", "One-way analysis of a CSV table, then the comparisons of 'compare'.");
  anovaCommand->add_option("data", anova.dataPath, "CSV file with a header row, or - for standard input")->required();
  anovaCommand->add_option("--response", anova.response, "response column (long layout; wide: the response's name)");
  anovaCommand->add_option("--group", anova.group, "grouping column (long layout; wide: the groups' name)");
  anovaCommand->add_option("--format", anova.format, "long (default): a response and a group column; wide: one column per group")
      ->check(oneOf({"long", "wide"}));
  anovaCommand->add_option("--sep", anova.separator, "field separator: auto (default, from the header line) | , | ; | tab")
      ->check(oneOf({"auto", ",", ";", "tab"}));
  // Each --na takes one value, and repeats accumulate: "--na NA --na ." keeps both codes.
  anovaCommand->add_option("--na", anova.missingCodes,
                           "missing-value code (default NA; repeat for several); an empty cell is always missing")
      ->expected(1)->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  anovaCommand->add_option("--decimal", anova.decimal,
                           "decimal mark: auto (default: '.', and ',' too in a ';'-separated file) | . | ,")
      ->check(oneOf({"auto", ".", ","}));
  anovaCommand->add_option("--max-input", anova.maxInputBytes, "refuse input longer than this many bytes (default 268435456)")
      ->check(positiveByteCount());
  // The option object is kept so that count() can later tell an explicit --type from the default.
  auto* typeOption = anovaCommand->add_option(
      "--type", anova.type,
      "pairs (default) | control | control-upper | control-lower | anom; dunnett = control.\n"
      "The one-sided forms test mean > control (upper) or mean < control (lower)");
  // "dunnett" is accepted beside the five type names, as the help text calls it the same as
  // control.
  typeOption->check(oneOf({"pairs", "control", "control-upper", "control-lower", "anom", "dunnett"}));
  anovaCommand->add_option("--method", anova.method,
                           "exact (default) | bonferroni | sidak | smm | scheffe | simulate | t;\n"
                           "tukey or hsd = exact on all pairs (Tukey-Kramer with unequal sizes);\n"
                           "holm = bonferroni with plain step-down (--step-down 1)")
      ->check(oneOf({"exact", "bonferroni", "sidak", "smm", "scheffe", "simulate", "t", "tukey", "hsd", "holm"}));
  anovaCommand->add_option("--control", anova.control, "control group label (default: the first group)");
  anovaCommand->add_option("--alpha", anova.alpha, "significance level, in (0, 1) (default 0.05)")->check(openUnitInterval());
  // Kept like typeOption to record whether --step-down was given. Only the sign is checked here.
  auto* stepDownOption = anovaCommand->add_option("--step-down", anova.stepDown,
                           "0: single-step (default); 1: plain step-down (each step adjusted over the comparisons\n"
                           "not yet rejected); 2: logically constrained step-down, the powerful one (each step\n"
                           "adjusted over the largest sets of hypotheses that can be true together). The limits\n"
                           "stay the single-step simultaneous ones")
      ->check(CLI::NonNegativeNumber);
  anovaCommand->add_option("--time-limit", anova.timeLimit,
                           "seconds allowed for finding the hypothesis sets of --step-down 2 (default 60); when it\n"
                           "is reached the remaining steps use the conservative plain sets")
      ->check(CLI::NonNegativeNumber);
  anovaCommand->add_flag("--letters", anova.letters, "letter display (--type pairs)");
  anovaCommand->add_flag("--precise", anova.precise,
                         "refine the critical value (methods exact, tukey and smm) until |P(c) - (1 - alpha)| <= 1e-10,\n"
                         "and the limits with it; p-values unchanged");
  anovaCommand->add_option("--seed", anova.seed, "simulation seed");
  anovaCommand->add_option("--accuracy", anova.accuracy, "simulation accuracy, in (0, 1) (default 0.005)")->check(openUnitInterval());
  anovaCommand->add_option("--miss-probability", anova.missProbability,
                           "simulation: probability that the simulated critical value misses --accuracy, in (0, 1)\n"
                           "(default 0.01); sets the sample size with --accuracy")
      ->check(openUnitInterval());
  // 9007199254740992 is 2^53, the last point up to which every whole number is exactly
  // representable as a double.
  anovaCommand->add_option("--sample-size", anova.sampleSize,
                           "simulation: number of samples, a whole number from 1 to 2^53 (default: from --accuracy\n"
                           "and --miss-probability)")
      ->check(CLI::Range(std::int64_t{1}, std::int64_t{9007199254740992}));
  // Only the integers 0 and 1 pass.
  anovaCommand->add_option("--control-variate", anova.controlVariate,
                           "simulation: 1 adjusts the simulated p-values by the exact distribution's control variate,\n"
                           "0 does not (default)")
      ->check(CLI::Range(0, 1));
  anovaCommand->add_flag("--json", anova.json, "print one JSON object");
  anovaCommand->add_option("--plot", anova.plotPath, "also draw the simultaneous intervals to FILE.svg, FILE.png or FILE.pdf");
  anovaCommand->add_flag("--csv", anova.csv, "print the comparisons as CSV (labels, estimate, stderr, t, limits, p) for spreadsheets");
  anovaCommand->add_option("--digits", anova.digits, "significant digits of the tables' numbers, 1 to 15 (default 6; t values two fewer)")
      ->check(CLI::Range(1, 15));

  anovaCommand->footer(
      "Examples:\n"
      "  zuvarta anova data/plant_growth.csv --response weight --group group --method tukey --letters\n"
      "  zuvarta anova data.csv --sep ';' --response y --group g --type dunnett --control placebo --step-down 2");
  compareCommand->footer(
      "Examples:\n"
      "  zuvarta compare docs/examples/request.json --letters\n"
      "  zuvarta compare request.json --estimates means.csv --covariance vcov.csv --json");
  distCommand->footer(
      "Each option names in [brackets] the families it belongs to.\n"
      "Examples:\n"
      "  zuvarta dist range --k 3 --df 10 --quantile 0.95\n"
      "  zuvarta dist dunnett --lambda 0.7071067811865476 --mult 5 --df 20 --cdf 2.5,3");
  app.footer(
      "Examples:\n"
      "  zuvarta demo\n"
      "  zuvarta anova data/plant_growth.csv --response weight --group group --method tukey\n"
      "Each command has its own --help.");

  auto* demoCommand = app.add_subcommand(
      "demo", "All pairwise comparisons with letters on the plant-growth data shipped with the program.");
  // The demo has no options struct, so its one flag lives in this local.
  bool demoPrintData = false;
  demoCommand->add_flag("--print-data", demoPrintData, "print the data set (CSV) the demo analyses, and nothing else");
  demoCommand->footer(
      "Examples:\n"
      "  zuvarta demo\n"
      "  zuvarta demo --print-data > plant_growth.csv");

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    // An unknown command word reaches the parser as a missing subcommand: name the word.
    if (argc > 1 && argv[1][0] != '-' && app.get_subcommands().empty()) {
      std::cerr << "zuvarta: unknown command '" << argv[1] << "' (expected compare, dist, anova or demo)\n";
    } else {
      std::cerr << "zuvarta: " << e.what() << "\n";
    }
    return 2;
  }

  // Several processes: every one reads rank 0's input; only rank 0 draws the plot.
  session.shareInput(compare.requestPath, compare.maxInputBytes);
  // These calls come after parsing, when the paths are known, and before any command reads its
  // files. They are made for the fields of both compare and anova, whichever command was chosen.
  // Each uses its own command's --max-input.
  session.shareInput(compare.estimatesPath, compare.maxInputBytes);
  session.shareInput(compare.covariancePath, compare.maxInputBytes);
  session.placePlot(compare.plotPath);
  session.shareInput(anova.dataPath, anova.maxInputBytes);
  session.placePlot(anova.plotPath);

  try {
    // A subcommand tests true only when it was the one parsed; require_subcommand(1) leaves
    // exactly one.
    if (*compareCommand) {
      // The request may be left out only when at least one of the CSV options is given. With none
      // of the three, the command stops with status 2 before reading anything.
      if (compare.requestPath.empty() && compare.estimatesPath.empty() && compare.covariancePath.empty()) {
        std::cerr << "zuvarta compare: give a request (a JSON file, or - for standard input), or --estimates and "
                     "--covariance\n";
        return 2;
      }
      return zucli::runCompare(compare);
    }
    if (*distCommand) {
      // The two booleans are equal when both or neither option appears. e.g. "--cdf 1 --quantile
      // 0.5" and a bare "dist t" are both refused.
      if ((cdfOption->count() > 0) == (quantileOption->count() > 0)) {
        std::cerr << "zuvarta dist: give exactly one of --cdf and --quantile\n";
        return 2;
      }
      // A bare flag with --batch still records which operation was chosen. The split lists stay
      // empty in that case.
      dist.batchIsQuantile = quantileOption->count() > 0;
      dist.cdf = splitList(cdfItems);
      dist.quantile = splitList(quantileItems);
      return zucli::runDist(dist);
    }
    if (*anovaCommand) {
      // These record whether --type and --step-down were given explicitly, since count() is the
      // only way to tell an explicit value from a default one.
      anova.typeGiven = typeOption->count() > 0;
      anova.stepDownGiven = stepDownOption->count() > 0;
      return zucli::runAnova(anova);
    }
    if (*demoCommand) return zucli::runDemo(demoPrintData);
  } catch (const std::exception& e) {
    std::cerr << "zuvarta: " << e.what() << "\n";
    return 2;
  }
  // Reached only when no subcommand tests true.
  return 2;
}

// Under an MPI launcher the processes share the simulation work and agree on rank 0's status
// (cli/mpi_session.h); otherwise the command runs as it is.
int main(int argc, char** argv) {
  // The session receives argc and argv by address before runCommandLine parses them.
  zucli::MpiSession session(&argc, &argv);
  if (!session.startError().empty()) {
    std::cerr << "zuvarta: " << session.startError() << "\n";
    return 2;
  }
  // runCommandLine's status passes through finish, and finish's return is the process's exit code.
  return session.finish(runCommandLine(argc, argv, session));
}
