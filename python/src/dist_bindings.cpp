// Element-wise evaluation of the maximum-statistic families for zuvarta.dist, through the
// evaluation the R package shares (cli/binding_support.h), which runs each element as `zuvarta
// dist` does. The Python layer broadcasts the arguments; here they arrive as flat arrays of one
// length.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "bindings.h"
#include "cli/binding_support.h"

namespace py = pybind11;

namespace zupy {
namespace {

using Array = py::array_t<double, py::array::c_style | py::array::forcecast>;

py::tuple evaluate(const std::string& family, bool quantile, bool precise, const Array& x, const Array& count,
                   const Array& df, const std::vector<double>& sizes, const std::vector<double>& mult,
                   const std::vector<double>& loadings, const std::vector<double>& sigma,
                   const std::vector<double>& weights, int sides) {
  const py::ssize_t n = x.size();
  const bool hasCount = count.size() != 0;
  if ((hasCount && count.size() != n) || df.size() != n)
    throw std::invalid_argument("evaluate: x, count and df must have one length");
  if (sides != 1 && sides != 2) throw py::value_error("sides: must be 1 or 2");
  zucli::DistElements elements({family, quantile, precise, sizes, mult, loadings, sigma, weights, sides});

  Array values(n);
  py::array_t<std::int8_t> status(n);
  const double* xs = x.data();
  const double* counts = hasCount ? count.data() : nullptr;
  const double* dfs = df.data();
  double* out = values.mutable_data();
  std::int8_t* failed = status.mutable_data();
  for (py::ssize_t i = 0; i < n; ++i) {
    // A long array can be interrupted (Ctrl-C) between evaluations.
    if (i % 64 == 63 && PyErr_CheckSignals() != 0) throw py::error_already_set();
    // Any refused parameter, of the element or of the whole call, is an error of the call.
    if (!elements.prepare(hasCount, hasCount ? counts[i] : 0.0, dfs[i])) throw py::value_error(elements.error());
    failed[i] = elements.evaluate(xs[i], out[i]) ? 0 : 1;
  }
  return py::make_tuple(values, status);
}

}  // namespace

void registerDist(py::module_& m) {
  m.def("evaluate", &evaluate, py::arg("family"), py::arg("quantile"), py::arg("precise"), py::arg("x"),
        py::arg("count"), py::arg("df"), py::arg("sizes"), py::arg("mult"), py::arg("loadings"), py::arg("sigma"),
        py::arg("weights"), py::arg("sides"),
        "Probabilities (quantile=False) or quantiles of a maximum-statistic family, element by element over flat "
        "arrays x, count (empty when the family has none) and df (inf: infinite). Returns (values, status): status "
        "1 where the evaluation failed (value nan). Bad parameters raise ValueError naming them.");
}

}  // namespace zupy
