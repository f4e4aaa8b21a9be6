// The parts of zuvarta._core, each registering its functions on the module.
#pragma once

#include <pybind11/pybind11.h>

namespace zupy {

// evaluate(family, quantile, precise, x, count, df, lists..., sides) -> (values, status)
void registerDist(pybind11::module_& m);

// run_request(json, letters) and run_anova(...) -> dict
void registerRun(pybind11::module_& m);

}  // namespace zupy
