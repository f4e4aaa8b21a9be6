// Method-table operations whose computations are not part of this build yet: each prints the
// failure message to the instance journal and returns 0x827fe80f.
#pragma once

#include <cstdint>

#include "zuvarta/records.h"

namespace zu {

std::uint32_t OperationUnavailable(ZuInstanceHandle* handle);

}  // namespace zu
