// zuvarta._core: the compiled half of the Python package. The distributions (bindings of the
// command line's maximum-statistic evaluators) and whole runs of a request (the command line's
// request parser, host-layer run, JSON and report), so that Python and the command line answer
// the same question with the same code.
#include <pybind11/pybind11.h>

#include "bindings.h"

PYBIND11_MODULE(_core, m) {
  m.doc() = "Compiled core of zuvarta: distributions of maximum statistics and runs of comparison requests";
  m.attr("__version__") = ZU_PROJECT_VERSION;
  zupy::registerDist(m);
  zupy::registerRun(m);
}
