/*
 * Maps an Outcome's status to its fixed machine-readable word.
 */
#include "install/outcome.h"

namespace torlen {

const char* statusWord(Outcome::Status status) {
  switch (status) {
    case Outcome::Status::kInstalled: return "installed";
    case Outcome::Status::kCurrent: return "current";
    case Outcome::Status::kChecked: return "checked";
    case Outcome::Status::kRemoved: return "removed";
    case Outcome::Status::kAbsent: return "absent";
  }
  // Reached only by a value outside the enumerators, as each case returns.
  return "installed";
}

}  // namespace torlen
