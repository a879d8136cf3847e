#include "install/router_check.h"

#include <vector>

#include "deploy/payload.h"
#include "deploy/preflight.h"
#include "deploy/processor.h"
#include "deploy/swap.h"

namespace torlen {

Error checkRouter(Shell& sh, std::span<const uint8_t>* payload) {
  const std::vector<std::span<const uint8_t>> payloads = servicePayloads();
  const uint64_t scripts = normalizeLineEnds(initScript()).size() + swapScript().size();
  std::vector<Needs> choices;
  for (std::span<const uint8_t> p : payloads) {
    Needs needs;
    needs.space = spaceNeeded(gzipTrailerSize(p), scripts);
    // A payload whose header cannot be read is not checked here; damaged
    // gzip data fails prepareExecutable later.
    if (ElfTarget target; !payloadTarget(p, &target)) needs.target = target;
    choices.push_back(needs);
  }
  size_t chosen = 0;
  Error err = checkPrerequisites(sh, choices, &chosen);
  *payload = payloads[chosen];
  return err;
}

}  // namespace torlen
