// The installed service read without changing anything: whether its
// executable and init script are the ones the installer carries (by
// SHA-256), whether its process runs and whether its panel answers.  The
// dry run reports it; the rerun that leaves a current service alone
// decides by it.  Main sequence only; everything goes through the one
// shell.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "deploy/deploy.h"
#include "install/outcome.h"
#include "remote/shell.h"
#include "util/error.h"

namespace torlen {

/// The one command that reads the router: a line "SUM <path> <sha256sum's
/// answer>" for the executable and the init script where each is a file,
/// "RUNNING" when the service's process runs, then "PANEL <code>" with the
/// code of one status request (curl's limit: 3 s).  It writes nothing, and
/// starts or stops nothing but the tools it runs.
std::string inspectCommand();

/// What inspectCommand's answer tells, measured against the carried
/// executable's digest and the carried init script's digest (64
/// lower-case hexadecimal characters each).  Lines it does not know, and
/// digests of any other form, count for nothing.
InstalledService parseInspection(std::string_view answer, std::string_view executable_digest,
                                 std::string_view init_script_digest);

/// The SHA-256 of the init script as it is uploaded (LF line ends), in
/// sha256sum's form.
std::string carriedInitScriptDigest();

/// Runs inspectCommand and reads its answer against `exe`.  Fails only
/// when the exchange failed, as "проверка установленной службы: %w".
Error inspectService(Shell& sh, const Executable& exe, InstalledService* found);

/// The same against the carried gzip `payload`, whose digest is taken
/// first (prepareExecutable, with its wording when the data is damaged).
Error inspectService(Shell& sh, std::span<const uint8_t> payload, InstalledService* found);

}  // namespace torlen
