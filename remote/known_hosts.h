// The installer's own store of trusted router host keys, trust on first use.
// Keys live in one file in the OpenSSH known_hosts format, in the operator's
// configuration folder.  The first key a router shows is stored and
// announced; afterwards a router must show the same key, or the connection
// is refused with instructions for removing the stale entry.  Several
// installers may run at once: writers take an exclusive lock on a sibling
// "<file>.lock", re-read the file under it and replace the file atomically.
//
// The pure parts (labels, key types, fingerprints, matching) may be called
// from any thread.  The file operations are safe to call concurrently from
// several threads and processes; they block while another writer holds the
// lock.
#pragma once

#include <string>
#include <string_view>

#include "util/error.h"

namespace torlen {

/// A server's public host key.
struct HostKey {
  /// Key type name, e.g. "ssh-ed25519", "ssh-rsa", "ecdsa-sha2-nistp256".
  /// May be left empty; then the type named inside `blob` is used.
  std::string type;
  /// The raw public key blob exactly as the server sent it.
  std::string blob;
};

/// The file that holds the known router keys: on POSIX
/// "$XDG_CONFIG_HOME/torlen-keenetic-installer/known_hosts" when
/// XDG_CONFIG_HOME is an absolute path, else the same under "$HOME/.config";
/// on Windows "%APPDATA%\torlen-keenetic-installer\known_hosts" (UTF-8).
/// Empty when no home folder can be found.
std::string knownHostsPath();

/// The environment variable whose absence leaves knownHostsPath() empty:
/// "HOME" on POSIX, "APPDATA" on Windows.
std::string_view knownHostsPathVariable();

/// The entry name for a router: `host` when `port` is "22", else
/// "[host]:port", as OpenSSH writes it.  ASCII letters of the host are
/// lower-cased, since host names do not depend on case.
std::string hostLabel(std::string_view host, std::string_view port);

/// The key type named by the first SSH string of `blob` (a big-endian 32-bit
/// length and that many bytes); "" when the blob is too short for it or the
/// name is not printable ASCII.
std::string keyTypeOfBlob(std::string_view blob);

/// "SHA256:" and the unpadded standard Base64 of the SHA-256 of `blob`, the
/// form `ssh-keygen -lf` prints.
std::string fingerprintSha256(std::string_view blob);

/// Checks the key a router presented against the store at `path`.
/// - Some entry for `label` holds the same type and blob: ok, *announce "".
/// - Entries for `label` exist but none holds this key, or the key is marked
///   @revoked: an error in Russian naming the presented key's type and
///   fingerprint and the file and line(s) to remove; the file is untouched.
/// - No entry for `label`: the line "label type base64" is appended (the
///   folder is created with mode 0700 and the file with 0600 when missing),
///   and *announce is set to a one-line Russian message with the
///   fingerprint, for the caller to print on standard error.
/// Lines that are blank, comments, hashed, wildcard or negated patterns,
/// @cert-authority entries, or have fewer than three fields or a key that is
/// not valid Base64 never match and are kept as they are.  A UTF-8
/// byte-order mark before the first line (a Windows editor's) is skipped
/// and kept.  An unreadable or
/// unwritable file gives an error naming it.
Error checkHostKey(const std::string& path, const std::string& label, const HostKey& key,
                   std::string* announce);

/// The type of the first key stored for `label` at `path`, or "" when there
/// is none or the file cannot be read.  The SSH layer asks the server for
/// this key type first.
std::string preferredKeyType(const std::string& path, const std::string& label);

/// The libssh2 host key method list that selects keys of `keyType`:
/// "ssh-rsa" gives "rsa-sha2-512,rsa-sha2-256,ssh-rsa" (an RSA key may be
/// negotiated with any of these signatures); other known types give
/// themselves; an unknown or empty type gives "".
std::string hostKeyAlgorithmsFor(std::string_view keyType);

/// A full libssh2 host key method preference: the methods for `storedType`
/// first, then the other usual methods, without repeats.  With an empty or
/// unknown `storedType` it is the usual list alone.  Methods the linked
/// libssh2 lacks are dropped by libssh2_session_method_pref itself.
std::string hostKeyMethodPref(std::string_view storedType);

}  // namespace torlen
