/* The plotting module of the command line (zuvarta_plot.so) and the one table of functions it
 * offers. The module alone links cairo and the font libraries behind it; the program opens it
 * with dlopen only when a plot is asked for, so that a run without a plot never maps or relocates
 * them. Everything that crosses is a plain C record: the program works out every word and number
 * of the plot (titles, names, limits, which end is open, which row is significant), the module
 * only lays them out and draws. Plain C, so that module and program share no C++ type. */
#ifndef ZUVARTA_CLI_PLOT_MODULE_H
#define ZUVARTA_CLI_PLOT_MODULE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Raised whenever a record below changes its meaning; the program refuses a module of another. */
#define ZU_PLOT_INTERFACE_VERSION 1u
/* The one symbol the module exports: a function of type ZuPlotEntry. */
#define ZU_PLOT_ENTRY_NAME "zuvarta_plot_functions"

enum { ZU_PLOT_SVG = 0, ZU_PLOT_PNG = 1, ZU_PLOT_PDF = 2 };
enum {
  ZU_PLOT_INTERVALS = 0,     /* one horizontal interval per comparison */
  ZU_PLOT_DECISION_CHART = 1 /* the analysis of means: each mean against its decision limits */
};
/* The most rows either kind draws. */
#define ZU_PLOT_MAX_ROWS 1000

typedef struct ZuPlotRow {
  const char* name; /* UTF-8, " *" already appended to a significant row */
  /* Intervals: the estimate. Decision chart: the mean (or the deviation). Not finite: not drawn. */
  double value;
  /* Intervals: the limits, an untested limit replaced by the estimate (it widens no scale).
   * Decision chart: the lower and upper decision limits. Not finite: not drawn. */
  double low, high;
  double centre; /* decision chart: the average the mean is joined to; intervals: unused */
  int significant;
  int openLow, openHigh; /* intervals: that end runs to the edge of the plot in an arrow */
} ZuPlotRow;

typedef struct ZuPlot {
  uint32_t size; /* sizeof(ZuPlot) */
  int kind;      /* ZU_PLOT_INTERVALS or ZU_PLOT_DECISION_CHART */
  int format;    /* ZU_PLOT_SVG, ZU_PLOT_PNG or ZU_PLOT_PDF */
  const char* path;
  const char* title;    /* bold, at the top */
  const char* subtitle; /* under the title (the method) */
  const char* legend;   /* at the bottom: what the colours and lines mean */
  const ZuPlotRow* rows;
  size_t rowCount; /* at most ZU_PLOT_MAX_ROWS */
} ZuPlot;

typedef struct ZuPlotFunctions {
  uint32_t version; /* ZU_PLOT_INTERFACE_VERSION */
  uint32_t size;    /* sizeof(ZuPlotFunctions) */
  /* Draws the plot to plot->path. Returns 0 on success; otherwise nonzero, with the reason in
   * error (NUL-terminated, cut to errorSize bytes). Never throws. */
  int (*draw)(const ZuPlot* plot, char* error, size_t errorSize);
} ZuPlotFunctions;

typedef const ZuPlotFunctions* (*ZuPlotEntry)(void);

#ifdef __cplusplus
}
#endif

#endif /* ZUVARTA_CLI_PLOT_MODULE_H */
