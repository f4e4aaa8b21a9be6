// The plotting module (zuvarta_plot.so): draws a plot the command line has worked out, with cairo,
// to SVG, PNG or PDF. The simultaneous-interval plot: one horizontal interval per comparison (its
// estimate marked), a line at zero, the significant comparisons in red, the names on the left.
// The decision chart of the analysis of means: each mean against the centre line and its decision
// limits. The program opens this module only to draw (cli/plot_module.h), so cairo, fontconfig,
// freetype, pixman and libpng cost a run without a plot nothing.
#include "cli/plot_module.h"

#include <cairo-pdf.h>
#include <cairo-svg.h>
#include <cairo.h>
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace {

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

struct Colour {
  double r, g, b;
};
constexpr Colour kSignificant{204 / 255.0, 26 / 255.0, 26 / 255.0}, kPlain{26 / 255.0, 64 / 255.0, 166 / 255.0},
    kGrey{0.55, 0.55, 0.55}, kInk{0.1, 0.1, 0.1};

void setColour(cairo_t* cr, Colour c) { cairo_set_source_rgb(cr, c.r, c.g, c.b); }

double textWidth(cairo_t* cr, const char* text) {
  cairo_text_extents_t extents;
  cairo_text_extents(cr, text, &extents);
  return extents.x_advance;
}

// The white page, the bold title and the method line under it.
void drawHeading(cairo_t* cr, const ZuPlot& plot) {
  setColour(cr, {1, 1, 1});
  cairo_paint(cr);
  cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
  cairo_set_font_size(cr, 15);
  setColour(cr, kInk);
  cairo_move_to(cr, kMargin, 24);
  cairo_show_text(cr, plot.title);
  cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, 12);
  cairo_move_to(cr, kMargin, 44);
  cairo_show_text(cr, plot.subtitle);
}

void drawIntervals(cairo_t* cr, double height, const ZuPlot& plot) {
  const std::size_t n = plot.rowCount;
  drawHeading(cr, plot);

  // Names on the left.
  double nameWidth = 0;
  for (std::size_t i = 0; i < n; ++i) nameWidth = std::max(nameWidth, textWidth(cr, plot.rows[i].name));
  const double left = kMargin + std::min(nameWidth, kWidth * 0.45) + 16, right = kWidth - kMargin;
  const double axisY = kTop + kRow * static_cast<double>(n) + 6;

  // The scale: every finite limit and estimate, and zero.
  double lo = 0, hi = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const ZuPlotRow& c = plot.rows[i];
    for (const double v : {c.value, c.low, c.high}) {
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
    cairo_move_to(cr, x(t) - textWidth(cr, label.c_str()) / 2, axisY + 18);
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
    const ZuPlotRow& c = plot.rows[i];
    const double y = kTop + kRow * (static_cast<double>(i) + 0.5);
    setColour(cr, c.significant ? kSignificant : kPlain);
    cairo_move_to(cr, kMargin, y + 4);
    cairo_show_text(cr, c.name);
    // An untested or infinite limit runs to the edge of the plot and ends in an arrow.
    const bool openLow = c.openLow != 0, openHigh = c.openHigh != 0;
    const bool haveLow = openLow || std::isfinite(c.low), haveHigh = openHigh || std::isfinite(c.high);
    if (haveLow && haveHigh) {
      const double a = openLow ? left : x(c.low), b = openHigh ? right : x(c.high);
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
    if (std::isfinite(c.value)) {
      cairo_arc(cr, x(c.value), y, 4, 0, 2 * M_PI);
      cairo_fill(cr);
    }
  }

  // What the colours mean.
  setColour(cr, kInk);
  cairo_move_to(cr, kMargin, height - 10);
  cairo_show_text(cr, plot.legend);
}

// The decision chart of the analysis of means: each group's value against the centre line, with
// its upper and lower decision limits. Values outside their limits are red.
constexpr double kChartHeight = 460, kChartBottom = 110;

void drawDecisionChart(cairo_t* cr, const ZuPlot& plot) {
  const std::size_t k = plot.rowCount;
  drawHeading(cr, plot);

  double lo = HUGE_VAL, hi = -HUGE_VAL;
  for (std::size_t i = 0; i < k; ++i) {
    const ZuPlotRow& p = plot.rows[i];
    for (const double v : {p.value, p.centre, p.low, p.high}) {
      if (std::isfinite(v)) {
        lo = std::min(lo, v);
        hi = std::max(hi, v);
      }
    }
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
    cairo_move_to(cr, left - 8 - textWidth(cr, label.c_str()), y(t) + 4);
    cairo_show_text(cr, label.c_str());
  }

  const double dash[] = {5, 3};
  for (std::size_t i = 0; i < k; ++i) {
    const ZuPlotRow& p = plot.rows[i];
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
    setColour(cr, p.significant ? kSignificant : kPlain);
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
    cairo_show_text(cr, p.name);
    cairo_restore(cr);
  }
  setColour(cr, kInk);
  cairo_move_to(cr, kMargin, kChartHeight - 10);
  cairo_show_text(cr, plot.legend);
}

void setError(char* error, std::size_t errorSize, const char* text) {
  if (error == nullptr || errorSize == 0) return;
  std::snprintf(error, errorSize, "%s", text);
}

// A record the program built wrongly is refused, not drawn from.
const char* badRequest(const ZuPlot* plot) {
  if (plot == nullptr) return "no plot given";
  if (plot->size < sizeof(ZuPlot)) return "the plot record is shorter than this module's";
  if (plot->kind != ZU_PLOT_INTERVALS && plot->kind != ZU_PLOT_DECISION_CHART) return "unknown kind of plot";
  if (plot->format != ZU_PLOT_SVG && plot->format != ZU_PLOT_PNG && plot->format != ZU_PLOT_PDF) return "unknown format";
  if (plot->path == nullptr || plot->title == nullptr || plot->subtitle == nullptr || plot->legend == nullptr) {
    return "a text of the plot is missing";
  }
  if (plot->rowCount > ZU_PLOT_MAX_ROWS) return "too many rows";
  if (plot->rowCount > 0 && plot->rows == nullptr) return "the rows are missing";
  for (std::size_t i = 0; i < plot->rowCount; ++i) {
    if (plot->rows[i].name == nullptr) return "a row has no name";
  }
  return nullptr;
}

int drawPlot(const ZuPlot* plot, char* error, std::size_t errorSize) {
  if (const char* bad = badRequest(plot)) {
    setError(error, errorSize, bad);
    return 1;
  }
  try {
    const bool chart = plot->kind == ZU_PLOT_DECISION_CHART;
    const double height = chart ? kChartHeight : kTop + kRow * static_cast<double>(plot->rowCount) + 60;
    std::unique_ptr<cairo_surface_t, void (*)(cairo_surface_t*)> surface(nullptr, cairo_surface_destroy);
    switch (plot->format) {
      case ZU_PLOT_SVG: surface.reset(cairo_svg_surface_create(plot->path, kWidth, height)); break;
      case ZU_PLOT_PDF: surface.reset(cairo_pdf_surface_create(plot->path, kWidth, height)); break;
      default:
        surface.reset(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(kWidth), static_cast<int>(height)));
    }
    cairo_status_t status = cairo_surface_status(surface.get());
    if (status == CAIRO_STATUS_SUCCESS) {
      cairo_t* cr = cairo_create(surface.get());
      if (chart) {
        drawDecisionChart(cr, *plot);
      } else {
        drawIntervals(cr, height, *plot);
      }
      status = cairo_status(cr);
      cairo_destroy(cr);
      if (status == CAIRO_STATUS_SUCCESS && plot->format == ZU_PLOT_PNG) {
        status = cairo_surface_write_to_png(surface.get(), plot->path);
      }
      cairo_surface_finish(surface.get());
      if (status == CAIRO_STATUS_SUCCESS) status = cairo_surface_status(surface.get());
    }
    surface.reset();
    // The program draws one plot and ends: release cairo's font caches and fontconfig's state, so
    // that nothing stays allocated behind it (a leak checker would report them). Fontconfig
    // initialises itself again if a later plot needs it.
    cairo_debug_reset_static_data();
    FcFini();
    if (status != CAIRO_STATUS_SUCCESS) {
      setError(error, errorSize, cairo_status_to_string(status));
      return 1;
    }
    return 0;
  } catch (const std::exception& e) {  // out of memory for a row's ticks or labels
    setError(error, errorSize, e.what());
    return 1;
  } catch (...) {
    setError(error, errorSize, "unexpected failure while drawing");
    return 1;
  }
}

constexpr ZuPlotFunctions kFunctions{ZU_PLOT_INTERFACE_VERSION, sizeof(ZuPlotFunctions), drawPlot};

}  // namespace

extern "C" __attribute__((visibility("default"))) const ZuPlotFunctions* zuvarta_plot_functions(void) {
  return &kFunctions;
}
