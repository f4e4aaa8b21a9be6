// Conversions between R values and JSON: the request a zcompare() call builds (an R list) becomes
// the JSON object the command line's request parser reads, and the command line's JSON object of a
// run becomes an R list, with every number as the exact double it holds.
#pragma once

#include <Rcpp.h>

#include <nlohmann/json.hpp>

namespace zur {

// A named list is an object; an unnamed list or a vector of length other than one, or one marked
// with I(), an array; a vector of length one a scalar. NA is null; integers stay integers;
// infinite doubles are errors (the request names infinite degrees of freedom as "inf").
nlohmann::json toJson(SEXP value, const std::string& name);

// An object is a named list, an array a list, a number a double (an integer an integer), a string
// a character scalar, a boolean a logical, null NULL.
SEXP fromJson(const nlohmann::ordered_json& value);

}  // namespace zur
