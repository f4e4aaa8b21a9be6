#include "frame/pending_operations.h"

#include "frame/messages.h"
#include "zuvarta/common.h"

namespace zu {

std::uint32_t OperationUnavailable(ZuInstanceHandle* handle) {
  ReportMessage(handle, status::kFailed);
  return status::kFailed;
}

}  // namespace zu
