// The installer's command line: the eight options, their parsing and the
// usage listing.  Parsing is a pure function of the argument list, so the
// entry decides what to print and which status to exit with.  Any thread.
//
// Parsing rules: "-name" or "--name"; a text option takes "=value" or the
// next argument whatever it looks like; an on/off option is turned on by its
// name alone and takes a value only after "=".  Parsing stops at "--" (which
// is dropped), at a lone "-", or at the first argument not starting with a
// dash; the rest is left alone.  A later occurrence of an option wins.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace torlen {

/// The values the options hold after parsing; defaults as listed in usage.
struct Options {
  std::string host;
  std::string port = "22";
  std::string user = "admin";
  std::string password;
  std::string bundle;
  bool presets = true;
  bool autostart = true;
  bool debug = false;
  /// The dry run: check the router, change nothing.
  bool check = false;
  /// Leave a service alone that is already the carried version and answers.
  bool update = false;
  /// One JSON object on standard output in place of the report.
  bool json = false;
  /// Remove the service instead of installing it; with `purge`, its
  /// configuration and token too.
  bool uninstall = false;
  bool purge = false;
};

/// What parsing decided.
struct ParseOutcome {
  enum class Kind {
    kRun,    // go on with `options`
    kHelp,   // print `message` to standard error, exit 0
    kError,  // print `message` to standard error, exit 2
  };
  Kind kind = Kind::kRun;
  Options options;
  /// For kHelp: the usage listing.  For kError: the line naming the
  /// problem, a line feed, then the usage listing.
  std::string message;
  /// Where the values of the secret options (-password, -bundle) stand in
  /// the argument list, for kRun: the argument's index in `args` and the
  /// offset of the value in it (after "=", or 0 for a value that is the
  /// whole next argument); the value runs to the argument's end.
  struct SecretValue {
    size_t index = 0;
    size_t offset = 0;
    friend bool operator==(const SecretValue&, const SecretValue&) = default;
  };
  std::vector<SecretValue> secrets;

  /// 0 for kRun and kHelp, 2 for kError.
  int exitStatus() const { return kind == Kind::kError ? 2 : 0; }
};

/// Parses `args` (the argument list without the program name).
/// `programName` is the first element of the list as the system passed it;
/// it fills the usage header.
ParseOutcome parseFlags(const std::vector<std::string>& args,
                        std::string_view programName);

/// The usage listing: "Usage of <programName>:" and two lines per option,
/// options sorted by name.
std::string usage(std::string_view programName);

}  // namespace torlen
