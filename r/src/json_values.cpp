// Conversions between R values and JSON (see json_values.h).
#include "json_values.h"

#include <cmath>
#include <string>

namespace zur {
namespace {

bool isAsIs(SEXP value) { return Rf_inherits(value, "AsIs"); }

// Converts entry i of an atomic vector; every type's NA becomes JSON null, and name only prefixes
// error messages.
nlohmann::json element(SEXP value, R_xlen_t i, const std::string& name) {
  switch (TYPEOF(value)) {
    case REALSXP: {
      const double v = REAL(value)[i];
      // ISNAN holds for both NA_real_ and NaN, so both become null rather than an error.
      if (ISNAN(v)) return nullptr;
      if (std::isinf(v)) Rcpp::stop(name + ": entries must be finite (NA: missing)");
      return v;
    }
    case INTSXP: {
      const int v = INTEGER(value)[i];
      if (v == NA_INTEGER) return nullptr;
      return v;
    }
    case LGLSXP: {
      const int v = LOGICAL(value)[i];
      if (v == NA_LOGICAL) return nullptr;
      // Logicals are stored as int, so any nonzero value is true.
      return v != 0;
    }
    case STRSXP: {
      SEXP s = STRING_ELT(value, i);
      if (s == NA_STRING) return nullptr;
      // Re-encodes from the string's declared encoding, so the JSON always holds UTF-8.
      return std::string(Rf_translateCharUTF8(s));
    }
    default:
      Rcpp::stop(name + ": unsupported value");
  }
}

}  // namespace

nlohmann::json toJson(SEXP value, const std::string& name) {
  // NULL becomes null, so a NULL field is kept as a null value, not dropped.
  if (Rf_isNull(value)) return nullptr;
  if (TYPEOF(value) == VECSXP) {
    SEXP names = Rf_getAttrib(value, R_NamesSymbol);
    const R_xlen_t n = Rf_xlength(value);
    // A named list becomes an object; with duplicate names the later entry overwrites the earlier,
    // and nested errors are named by the entry's own key.
    if (!Rf_isNull(names)) {
      nlohmann::json object = nlohmann::json::object();
      for (R_xlen_t i = 0; i < n; ++i) {
        const std::string key = Rf_translateCharUTF8(STRING_ELT(names, i));
        object[key] = toJson(VECTOR_ELT(value, i), key);
      }
      return object;
    }
    nlohmann::json array = nlohmann::json::array();
    // Entries of an unnamed list keep the parent's name for messages.
    for (R_xlen_t i = 0; i < n; ++i) array.push_back(toJson(VECTOR_ELT(value, i), name));
    return array;
  }
  if (TYPEOF(value) != REALSXP && TYPEOF(value) != INTSXP && TYPEOF(value) != LGLSXP && TYPEOF(value) != STRSXP)
    Rcpp::stop(name + ": unsupported value");
  const R_xlen_t n = Rf_xlength(value);
  // Length one without I() gives a scalar: 3 gives 3.0, I(3) gives [3.0], and a zero-length vector
  // gives [].
  if (n == 1 && !isAsIs(value)) return element(value, 0, name);
  nlohmann::json array = nlohmann::json::array();
  for (R_xlen_t i = 0; i < n; ++i) array.push_back(element(value, i, name));
  return array;
}

SEXP fromJson(const nlohmann::ordered_json& value) {
  switch (value.type()) {
    case nlohmann::ordered_json::value_t::null:
      return R_NilValue;
    case nlohmann::ordered_json::value_t::boolean:
      return Rf_ScalarLogical(value.get<bool>() ? 1 : 0);
    case nlohmann::ordered_json::value_t::number_integer:
    case nlohmann::ordered_json::value_t::number_unsigned: {
      const double v = value.get<double>();
      // Only magnitudes below 2147483647 become R integers; 2147483647 and 3000000000, for
      // example, become doubles.
      if (std::fabs(v) < 2147483647.0) return Rf_ScalarInteger(static_cast<int>(value.get<long long>()));
      return Rf_ScalarReal(v);
    }
    case nlohmann::ordered_json::value_t::number_float:
      return Rf_ScalarReal(value.get<double>());
    case nlohmann::ordered_json::value_t::string:
      return Rf_ScalarString(Rf_mkCharCE(value.get_ref<const std::string&>().c_str(), CE_UTF8));
    // Arrays become lists, not atomic vectors: [1,2] gives list(1L, 2L).
    case nlohmann::ordered_json::value_t::array: {
      Rcpp::List list(value.size());
      R_xlen_t i = 0;
      for (const auto& item : value) list[i++] = fromJson(item);
      return list;
    }
    case nlohmann::ordered_json::value_t::object: {
      Rcpp::List list(value.size());
      Rcpp::CharacterVector names(value.size());
      R_xlen_t i = 0;
      // ordered_json keeps the object's key order, so the names follow it.
      for (const auto& [key, item] : value.items()) {
        names[i] = Rf_mkCharCE(key.c_str(), CE_UTF8);
        list[i++] = fromJson(item);
      }
      list.attr("names") = names;
      return list;
    }
    default:
      return R_NilValue;
  }
}

}  // namespace zur
