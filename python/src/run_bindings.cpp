// Whole runs of a comparison request for zuvarta.compare and zuvarta.anova, through the runs the R
// package shares (cli/binding_support.h: the command line's request parser, host-layer run, JSON
// object and readable report). The Python layer reads the JSON text; the extras (comparison
// names, compact letters, messages) are what the command line prints beside it.
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "bindings.h"
#include "cli/binding_support.h"

namespace py = pybind11;

namespace zupy {
namespace {

// The Python name of both covariance keys, for messages.
constexpr const char* kCovarianceName = "cov";

py::dict pack(const zucli::BindingRun& run) {
  py::dict out;
  out["json"] = run.object.dump();
  out["names"] = run.names;
  out["method_description"] = run.methodDescription;
  out["untested"] = run.untested;
  out["letters"] = run.letters ? py::cast(*run.letters) : py::none();
  out["text"] = run.text;
  out["failure"] = run.failure ? py::cast(*run.failure) : py::none();
  out["warnings"] = run.warnings;
  out["notes"] = run.notes;
  return out;
}

nlohmann::json parseJson(const std::string& requestJson) {
  try {
    return nlohmann::json::parse(requestJson);
  } catch (const nlohmann::json::parse_error& e) {
    throw py::value_error(std::string("request: not valid JSON: ") + e.what());
  }
}

py::dict runRequestText(const std::string& requestJson, bool letters) {
  const nlohmann::json request = parseJson(requestJson);
  try {
    return pack(zucli::runRequestForBinding(request, letters, kCovarianceName));
  } catch (const zucli::BindingError& e) {
    throw py::value_error(e.what());
  }
}

// One-way analysis of a response by a group, both given cell by cell (a missing response or
// group: nullopt), then the request of `zuvarta anova` on the group means. `request` holds the
// other keys (type, method, alpha, stepDown, seed, accuracy); control is a group label.
py::dict runAnova(const std::string& responseName, const std::string& groupName,
                  const std::vector<std::optional<double>>& response,
                  const std::vector<std::optional<std::string>>& group, const std::string& requestJson,
                  const std::optional<std::string>& control, bool letters) {
  try {
    return pack(zucli::runAnovaForBinding(responseName, groupName, response, group,
                                          [&] { return parseJson(requestJson); }, control, letters,
                                          kCovarianceName));
  } catch (const zucli::BindingError& e) {
    throw py::value_error(e.what());
  }
}

}  // namespace

void registerRun(py::module_& m) {
  m.def("run_request", &runRequestText, py::arg("request"), py::arg("letters"),
        "Runs a request (JSON text with the keys of `zuvarta compare`) through the library. Returns a dict: json "
        "(the command line's JSON object as text), names, method_description, untested, letters, text, failure, "
        "warnings, notes. Bad requests raise ValueError naming the field.");
  m.def("run_anova", &runAnova, py::arg("response_name"), py::arg("group_name"), py::arg("response"),
        py::arg("group"), py::arg("request"), py::arg("control"), py::arg("letters"),
        "One-way analysis of response by group (cells; None: missing), then the request of `zuvarta anova`. "
        "Returns the dict of run_request; its json has the one-way keys as well.");
}

}  // namespace zupy
