# Every code of include/zuvarta/common.h is stated by the public C header include/zuvarta/zuvarta.h:
# each status and platform exception value has a ZUVARTA_STATUS_* or ZUVARTA_EXCEPTION_* macro of
# the same value, and the comparison types and methods have as many ZUVARTA_TYPE_* and
# ZUVARTA_METHOD_* enumerators. (module/c_interface_check.cpp checks the values the C header
# states; this finds a code added on the C++ side only.)
#   cmake -DSOURCE_DIR=<checkout> -P cmake/check_c_header_codes.cmake
file(READ ${SOURCE_DIR}/include/zuvarta/common.h cpp)
file(READ ${SOURCE_DIR}/include/zuvarta/zuvarta.h c)
string(TOLOWER "${c}" c_lower)

set(missing "")
string(REGEX MATCHALL "std::uint32_t k[A-Za-z0-9]+ = 0x[0-9a-fA-F]+" codes "${cpp}")
foreach(code IN LISTS codes)
  string(REGEX REPLACE ".* (k[A-Za-z0-9]+) = (0x[0-9a-fA-F]+)$" "\\1;\\2" parts "${code}")
  list(GET parts 0 name)
  list(GET parts 1 value)
  string(TOLOWER "${value}" value)
  if(NOT c_lower MATCHES "#define zuvarta_(status|exception)_[a-z0-9_]+ ${value}u")
    list(APPEND missing "${name} = ${value}")
  endif()
endforeach()
list(LENGTH codes count)
if(count LESS 30)
  message(FATAL_ERROR "read only ${count} codes from common.h: its layout changed, update this check")
endif()

foreach(pair "ComparisonType;ZUVARTA_TYPE_" "MethodCode;ZUVARTA_METHOD_")
  list(GET pair 0 enum)
  list(GET pair 1 prefix)
  string(REGEX MATCH "enum ${enum}[^{]*{[^}]*}" body "${cpp}")
  string(REGEX MATCHALL "k[A-Za-z0-9]+ = -?[0-9]+" cpp_values "${body}")
  string(REGEX MATCHALL "${prefix}[A-Z0-9_]+ = -?[0-9]+" c_values "${c}")
  list(LENGTH cpp_values n_cpp)
  list(LENGTH c_values n_c)
  if(n_cpp EQUAL 0 OR NOT n_cpp EQUAL n_c)
    list(APPEND missing "${enum}: ${n_cpp} values in common.h, ${n_c} ${prefix}* in zuvarta.h")
  endif()
endforeach()

if(missing)
  list(JOIN missing "\n  " text)
  message(FATAL_ERROR "include/zuvarta/zuvarta.h lacks codes of include/zuvarta/common.h:\n  ${text}")
endif()
message(STATUS "zuvarta.h states all ${count} status and exception codes and every type and method")
