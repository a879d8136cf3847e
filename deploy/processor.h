// The processor question: what the embedded service executable needs, read
// from its own ELF header, and what the router has, read from the Entware
// architectures that `opkg print-architecture` lists.  A definite mismatch
// is told before anything is uploaded; an answer that cannot be read
// blocks nothing.  Pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace torlen {

/// What an ELF executable needs of the processor.
struct ElfTarget {
  bool is64 = false;
  bool little_endian = true;
  uint16_t machine = 0;  // e_machine
  friend bool operator==(const ElfTarget&, const ElfTarget&) = default;
};

/// The bytes of an ELF header that elfTarget reads.
inline constexpr size_t kElfHeadSize = 20;

/// Reads the target from the first bytes of an executable (at least
/// kElfHeadSize).  Fails on a short head, a file that is not ELF, or an
/// unknown class or byte order.
Error elfTarget(std::span<const uint8_t> head, ElfTarget* out);

/// The target of the gzip-compressed executable `payload`, from the first
/// bytes it unpacks to.
Error payloadTarget(std::span<const uint8_t> payload, ElfTarget* out);

/// The target for the processor family of an Entware architecture name:
/// a package architecture ("mipsel-3.4", "aarch64-3.10") or a release name
/// with "sf" and "-k" ("mipselsf-k3.4" is mipsel, "mipssf-k3.4" mips,
/// "aarch64-k3.10" aarch64); none for a name the installer does not know.
/// (choosePayload's reading of one name; public for its tests.)
std::optional<ElfTarget> entwareTarget(std::string_view arch);

/// The operator's words for a target: "mipsel (MIPS32, little-endian)".
std::string describeTarget(const ElfTarget& t);

/// The architectures in the lines of `opkg print-architecture` ("arch NAME
/// PRIORITY"), each line as the router printed it after `prefix` and a
/// blank; "all" and "noarch" are left out, as is anything that is not such
/// a line.  Untrusted text: names are kept only when short and made of
/// letters, digits, '.', '_' and '-'.
std::vector<std::string> parseArchitectures(std::string_view answer,
                                            std::string_view prefix);

/// Which of the payloads the installer carries goes to a router that lists
/// `archs`.  `payloads` holds their targets, the default first (none for
/// one whose header could not be read).  Sets *chosen to the payload built
/// for the first architecture the router lists that one fits, or to 0 (the
/// default) when
/// the router lists none the installer knows or the default's target is
/// unknown.  Otherwise every architecture the installer knows among
/// `archs` is another processor's: an error naming both sides.
Error choosePayload(const std::vector<std::string>& archs,
                    const std::vector<std::optional<ElfTarget>>& payloads, size_t* chosen);

/// choosePayload for an installer with one payload: the verdict alone.
Error checkProcessor(const std::vector<std::string>& archs, const ElfTarget& payload);

}  // namespace torlen
