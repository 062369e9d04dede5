#include "store_error.h"

namespace ostrabel::inventory {

StoreError::StoreError(FaultKind kind, Operation operation, std::string file, std::string reason)
    : std::runtime_error(file + ": " + reason +
                         (operation == Operation::Write ? "; nothing is recorded" : "; nothing was read")),
      kind_(kind),
      file_(std::move(file)),
      reason_(std::move(reason)) {}

}  // namespace ostrabel::inventory
