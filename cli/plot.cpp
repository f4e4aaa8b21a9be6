#include "cli/plot.h"

#include <cairo-pdf.h>
#include <cairo-svg.h>
#include <cairo.h>
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <tuple>
#include <vector>

#include "zuvarta/common.h"

namespace zucli {
namespace {

enum class Format { kSvg, kPng, kPdf, kNone };

// The analysis of means (each mean against the weighted average) gets the decision chart.
bool reportedTypeIsAnom(const RunResult& run) {
  const std::int32_t type = run.typeInUse != 0 ? run.typeInUse : run.requestType;
  return type == zu::kTypeMeanDeviation;
}

Format formatOf(const std::string& path) {
  std::string ending = path.size() >= 4 ? path.substr(path.size() - 4) : "";
  for (char& c : ending) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (ending == ".svg") return Format::kSvg;
  if (ending == ".png") return Format::kPng;
  if (ending == ".pdf") return Format::kPdf;
  return Format::kNone;
}

// Tick marks at 1, 2 or 5 times a power of ten, about six across [lo, hi].
std::vector<double> ticks(double lo, double hi) {
  const double raw = (hi - lo) / 6;
  const double power = std::pow(10.0, std::floor(std::log10(raw)));
  double step = power;
  for (const double m : {1.0, 2.0, 5.0, 10.0}) {
    step = m * power;
    if (step >= raw) break;
  }
  std::vector<double> out;
  for (double t = std::ceil(lo / step) * step; t <= hi + step * 1e-9; t += step) out.push_back(std::fabs(t) < step * 1e-9 ? 0.0 : t);
  return out;
}

std::string tickLabel(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6g", value);
  return text;
}

constexpr double kWidth = 760, kRow = 26, kTop = 64, kMargin = 24;
constexpr int kMaxRows = 1000;

struct Colour {
  double r, g, b;
};
constexpr Colour kSignificant{204 / 255.0, 26 / 255.0, 26 / 255.0}, kPlain{26 / 255.0, 64 / 255.0, 166 / 255.0},
    kGrey{0.55, 0.55, 0.55}, kInk{0.1, 0.1, 0.1};

void setColour(cairo_t* cr, Colour c) { cairo_set_source_rgb(cr, c.r, c.g, c.b); }

double textWidth(cairo_t* cr, const std::string& text) {
  cairo_text_extents_t extents;
  cairo_text_extents(cr, text.c_str(), &extents);
  return extents.x_advance;
}

void draw(cairo_t* cr, double height, const RunResult& run, const TextReportContext& context) {
  const std::size_t n = run.comparisons.size();
  const UntestedLimit untested = untestedLimit(run);
  const bool adjusted = context.method != zu::kMethodUnadjusted;

  setColour(cr, {1, 1, 1});
  cairo_paint(cr);

  // Title: the kind of limits and their level, then the method.
  cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
  cairo_set_font_size(cr, 15);
  setColour(cr, kInk);
  char level[32];
  std::snprintf(level, sizeof level, "%.6g%%", 100 * (1 - context.alpha));
  // Under step-down the intervals stay the single-step simultaneous ones; the marks follow the
  // step-down p-values, so a marked interval may still cover zero.
  const bool stepDown = stepDownApplied(run);
  const std::string title = std::string(adjusted ? (stepDown ? "Single-step simultaneous " : "Simultaneous ") : "") +
                            (untested != UntestedLimit::kNone ? "one-sided " : "") + level + " confidence intervals" +
                            (adjusted ? "" : " of each comparison alone");
  cairo_move_to(cr, kMargin, 24);
  cairo_show_text(cr, title.c_str());
  cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, 12);
  char alpha[32];
  std::snprintf(alpha, sizeof alpha, "%.6g", context.alpha);
  const std::string method = "Method: " + reportMethodName(run, context) + ", alpha = " + alpha;
  cairo_move_to(cr, kMargin, 44);
  cairo_show_text(cr, method.c_str());

  // Names on the left, the marked ones with an asterisk.
  std::vector<std::string> names;
  std::vector<bool> significant;
  double nameWidth = 0;
  for (const auto& c : run.comparisons) {
    const bool sig = std::isless(c.pAdjusted, context.alpha);
    significant.push_back(sig);
    names.push_back(reportComparisonName(run, context, c) + (sig ? " *" : ""));
    nameWidth = std::max(nameWidth, textWidth(cr, names.back()));
  }
  const double left = kMargin + std::min(nameWidth, kWidth * 0.45) + 16, right = kWidth - kMargin;
  const double axisY = kTop + kRow * static_cast<double>(n) + 6;

  // The scale: every finite limit and estimate, and zero.
  double lo = 0, hi = 0;
  for (const auto& c : run.comparisons) {
    const double lower = untested == UntestedLimit::kLower ? c.estimate : c.lower;
    const double upper = untested == UntestedLimit::kUpper ? c.estimate : c.upper;
    for (const double v : {c.estimate, lower, upper}) {
      if (std::isfinite(v)) {
        lo = std::min(lo, v);
        hi = std::max(hi, v);
      }
    }
  }
  if (!(hi > lo)) {
    lo -= 1;
    hi += 1;
  }
  const double pad = (hi - lo) * 0.05;
  lo -= pad;
  hi += pad;
  auto x = [&](double v) { return left + (v - lo) / (hi - lo) * (right - left); };

  // Axis with ticks and a dashed line at zero.
  cairo_set_line_width(cr, 1);
  setColour(cr, kInk);
  cairo_move_to(cr, left, axisY);
  cairo_line_to(cr, right, axisY);
  cairo_stroke(cr);
  for (const double t : ticks(lo, hi)) {
    cairo_move_to(cr, x(t), axisY);
    cairo_line_to(cr, x(t), axisY + 5);
    cairo_stroke(cr);
    const std::string label = tickLabel(t);
    cairo_move_to(cr, x(t) - textWidth(cr, label) / 2, axisY + 18);
    cairo_show_text(cr, label.c_str());
  }
  setColour(cr, kGrey);
  const double dash[] = {4, 3};
  cairo_set_dash(cr, dash, 2, 0);
  cairo_move_to(cr, x(0), kTop - 8);
  cairo_line_to(cr, x(0), axisY);
  cairo_stroke(cr);
  cairo_set_dash(cr, nullptr, 0, 0);

  for (std::size_t i = 0; i < n; ++i) {
    const auto& c = run.comparisons[i];
    const double y = kTop + kRow * (static_cast<double>(i) + 0.5);
    const Colour colour = significant[i] ? kSignificant : kPlain;
    setColour(cr, colour);
    cairo_move_to(cr, kMargin, y + 4);
    cairo_show_text(cr, names[i].c_str());
    // An untested or infinite limit runs to the edge of the plot and ends in an arrow.
    const bool openLow = untested == UntestedLimit::kLower || std::isinf(c.lower);
    const bool openHigh = untested == UntestedLimit::kUpper || std::isinf(c.upper);
    const bool haveLow = openLow || std::isfinite(c.lower), haveHigh = openHigh || std::isfinite(c.upper);
    if (haveLow && haveHigh) {
      const double a = openLow ? left : x(c.lower), b = openHigh ? right : x(c.upper);
      cairo_set_line_width(cr, 2.5);
      cairo_move_to(cr, a, y);
      cairo_line_to(cr, b, y);
      cairo_stroke(cr);
      cairo_set_line_width(cr, 1.5);
      for (const auto& [end, open, direction] : {std::tuple{a, openLow, -1.0}, std::tuple{b, openHigh, 1.0}}) {
        if (open) {
          cairo_move_to(cr, end - direction * 7, y - 5);
          cairo_line_to(cr, end, y);
          cairo_line_to(cr, end - direction * 7, y + 5);
        } else {
          cairo_move_to(cr, end, y - 6);
          cairo_line_to(cr, end, y + 6);
        }
        cairo_stroke(cr);
      }
    }
    if (std::isfinite(c.estimate)) {
      cairo_arc(cr, x(c.estimate), y, 4, 0, 2 * M_PI);
      cairo_fill(cr);
    }
  }

  // What the colours mean.
  setColour(cr, kInk);
  const std::string legend = std::string("red, *: ") + (stepDown ? "step-down " : "") + (adjusted ? "adjusted p" : "p") +
                             " < " + alpha +
                             "; dashed line: zero difference";
  cairo_move_to(cr, kMargin, height - 10);
  cairo_show_text(cr, legend.c_str());
}

// The decision chart of the analysis of means: each mean (or, without the means, its deviation
// from the weighted average) against the centre line, with its upper and lower decision limits
// (the average plus and minus the critical value times the deviation's standard error, read off
// the comparison's limits: mean - lower and mean - upper). Means outside their limits are red.
constexpr double kChartHeight = 460, kChartBottom = 110;

void drawDecisionChart(cairo_t* cr, const RunResult& run, const TextReportContext& context) {
  const std::size_t k = run.comparisons.size();
  setColour(cr, {1, 1, 1});
  cairo_paint(cr);
  cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
  cairo_set_font_size(cr, 15);
  setColour(cr, kInk);
  char level[32], alpha[32];
  std::snprintf(level, sizeof level, "%.6g%%", 100 * (1 - context.alpha));
  std::snprintf(alpha, sizeof alpha, "%.6g", context.alpha);
  const std::string title = std::string("Analysis of means: ") + level + " decision limits";
  cairo_move_to(cr, kMargin, 24);
  cairo_show_text(cr, title.c_str());
  cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, 12);
  const std::string method = "Method: " + reportMethodName(run, context) + ", alpha = " + alpha;
  cairo_move_to(cr, kMargin, 44);
  cairo_show_text(cr, method.c_str());

  // Each group: its value (the mean, or the deviation when the means are not known), the centre
  // (the average) and the decision limits, all on the scale of the value.
  struct Point {
    double value, centre, low, high;
    bool significant;
    std::string name;
  };
  std::vector<Point> points;
  double lo = HUGE_VAL, hi = -HUGE_VAL;
  for (const auto& c : run.comparisons) {
    const int mean = c.means.empty() ? -1 : c.means[0];
    const bool known = mean >= 0 && static_cast<std::size_t>(mean) < context.estimates.size();
    const double value = known ? context.estimates[mean] : c.estimate;
    Point p{value, value - c.estimate, value - c.upper, value - c.lower, std::isless(c.pAdjusted, context.alpha),
            mean >= 0 && static_cast<std::size_t>(mean) < context.labels.size() ? context.labels[mean]
                                                                              : std::to_string(mean)};
    if (p.significant) p.name += " *";
    for (const double v : {p.value, p.centre, p.low, p.high}) {
      if (std::isfinite(v)) {
        lo = std::min(lo, v);
        hi = std::max(hi, v);
      }
    }
    points.push_back(p);
  }
  if (!(hi > lo)) {
    lo = std::isfinite(lo) ? lo - 1 : -1;
    hi = lo + 2;
  }
  const double pad = (hi - lo) * 0.08;
  lo -= pad;
  hi += pad;
  const double top = kTop, bottom = kChartHeight - kChartBottom, left = kMargin + 60, right = kWidth - kMargin;
  auto y = [&](double v) { return bottom - (v - lo) / (hi - lo) * (bottom - top); };
  const double step = (right - left) / static_cast<double>(std::max<std::size_t>(k, 1));
  auto x = [&](std::size_t i) { return left + step * (static_cast<double>(i) + 0.5); };

  // Vertical axis with ticks.
  cairo_set_line_width(cr, 1);
  setColour(cr, kInk);
  cairo_move_to(cr, left, top);
  cairo_line_to(cr, left, bottom);
  cairo_line_to(cr, right, bottom);
  cairo_stroke(cr);
  for (const double t : ticks(lo, hi)) {
    cairo_move_to(cr, left - 5, y(t));
    cairo_line_to(cr, left, y(t));
    cairo_stroke(cr);
    const std::string label = tickLabel(t);
    cairo_move_to(cr, left - 8 - textWidth(cr, label), y(t) + 4);
    cairo_show_text(cr, label.c_str());
  }

  const double dash[] = {5, 3};
  for (std::size_t i = 0; i < k; ++i) {
    const Point& p = points[i];
    const double a = x(i) - step * 0.45, b = x(i) + step * 0.45;
    // The centre line and the decision limits of this group.
    setColour(cr, kGrey);
    cairo_set_line_width(cr, 1.5);
    if (std::isfinite(p.centre)) {
      cairo_move_to(cr, a, y(p.centre));
      cairo_line_to(cr, b, y(p.centre));
      cairo_stroke(cr);
    }
    cairo_set_dash(cr, dash, 2, 0);
    for (const double limit : {p.low, p.high}) {
      if (!std::isfinite(limit)) continue;
      cairo_move_to(cr, a, y(limit));
      cairo_line_to(cr, b, y(limit));
      cairo_stroke(cr);
    }
    cairo_set_dash(cr, nullptr, 0, 0);
    // The mean, joined to the centre line.
    const Colour colour = p.significant ? kSignificant : kPlain;
    setColour(cr, colour);
    if (std::isfinite(p.value)) {
      cairo_set_line_width(cr, 2);
      if (std::isfinite(p.centre)) {
        cairo_move_to(cr, x(i), y(p.centre));
        cairo_line_to(cr, x(i), y(p.value));
        cairo_stroke(cr);
      }
      cairo_arc(cr, x(i), y(p.value), 5, 0, 2 * M_PI);
      cairo_fill(cr);
    }
    // The group's name under the axis, slanted so that long names do not collide.
    cairo_save(cr);
    cairo_move_to(cr, x(i) - 4, bottom + 14);
    cairo_rotate(cr, M_PI / 5);
    cairo_show_text(cr, p.name.c_str());
    cairo_restore(cr);
  }
  setColour(cr, kInk);
  const std::string legend = std::string("grey: the average; dashed: decision limits; red, *: ") +
                             (stepDownApplied(run) ? "step-down adjusted p < " : "outside (adjusted p < ") + alpha +
                             (stepDownApplied(run) ? "" : ")");
  cairo_move_to(cr, kMargin, kChartHeight - 10);
  cairo_show_text(cr, legend.c_str());
}

}  // namespace

bool isPlotPath(const std::string& path) { return formatOf(path) != Format::kNone; }

void writeIntervalPlot(const std::string& path, const RunResult& run, const TextReportContext& context) {
  const Format format = formatOf(path);
  if (format == Format::kNone) throw std::runtime_error("--plot: '" + path + "' must end in .svg, .png or .pdf");
  if (run.comparisons.size() > static_cast<std::size_t>(kMaxRows)) {
    throw std::runtime_error("--plot: " + std::to_string(run.comparisons.size()) + " comparisons; at most " +
                             std::to_string(kMaxRows) + " can be drawn");
  }
  const bool chart = reportedTypeIsAnom(run);
  const double height = chart ? kChartHeight : kTop + kRow * static_cast<double>(run.comparisons.size()) + 60;
  std::unique_ptr<cairo_surface_t, void (*)(cairo_surface_t*)> surface(nullptr, cairo_surface_destroy);
  switch (format) {
    case Format::kSvg: surface.reset(cairo_svg_surface_create(path.c_str(), kWidth, height)); break;
    case Format::kPdf: surface.reset(cairo_pdf_surface_create(path.c_str(), kWidth, height)); break;
    default:
      surface.reset(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(kWidth), static_cast<int>(height)));
  }
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) {
    throw std::runtime_error("--plot: " + path + ": " + cairo_status_to_string(cairo_surface_status(surface.get())));
  }
  cairo_t* cr = cairo_create(surface.get());
  if (chart) {
    drawDecisionChart(cr, run, context);
  } else {
    draw(cr, height, run, context);
  }
  const cairo_status_t drawn = cairo_status(cr);
  cairo_destroy(cr);
  cairo_status_t status = drawn;
  if (status == CAIRO_STATUS_SUCCESS && format == Format::kPng) status = cairo_surface_write_to_png(surface.get(), path.c_str());
  cairo_surface_finish(surface.get());
  if (status == CAIRO_STATUS_SUCCESS) status = cairo_surface_status(surface.get());
  surface.reset();
  // The program draws one plot and ends: release cairo's font caches and fontconfig's state, so
  // that nothing stays allocated behind it (a leak checker would report them). Fontconfig
  // initialises itself again if a later plot needs it.
  cairo_debug_reset_static_data();
  FcFini();
  if (status != CAIRO_STATUS_SUCCESS) throw std::runtime_error("--plot: " + path + ": " + cairo_status_to_string(status));
}

}  // namespace zucli
