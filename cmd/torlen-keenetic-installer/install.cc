#include "cmd/torlen-keenetic-installer/install.h"

namespace torlen {

Error run(const std::string&, const std::string&, const std::string&,
          const std::string&, const std::string&, bool, bool) {
  return Error::New("not built yet");
}

}  // namespace torlen
