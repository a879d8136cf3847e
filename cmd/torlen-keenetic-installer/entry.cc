#include "cmd/torlen-keenetic-installer/entry.h"

#include <string>
#include <vector>

#include "cmd/torlen-keenetic-installer/console.h"
#include "cmd/torlen-keenetic-installer/prompt.h"
#include "cmd/torlen-keenetic-installer/result_json.h"
#include "util/debug.h"
#include "util/text.h"

namespace torlen {
namespace {

// The options from the command line; a help request or a parse error ends
// the process here.
Options parseArguments(int argc, char** argv) {
  std::vector<std::string> args = console::arguments(argc, argv);
  const std::string program = args.empty() ? std::string() : args.front();
  if (!args.empty()) args.erase(args.begin());
  ParseOutcome parsed = parseFlags(args, program);
  if (parsed.kind != ParseOutcome::Kind::kRun) {
    console::writeAll(console::kStderr, parsed.message);
    console::finish(parsed.exitStatus());
  }
  // The password and the link are copied out: the process list shows them
  // no longer.
  for (const ParseOutcome::SecretValue& s : parsed.secrets) {
    console::hideArgument(argv, static_cast<int>(s.index) + 1, s.offset);
  }
  return parsed.options;
}

// Ends the process with the error line for a value refused before the
// router is reached; with -json the result object says so first.
[[noreturn]] void refuse(const Options& o, std::string_view message) {
  if (o.json) {
    JsonResult result;
    result.router = o.host;
    result.error = {{"input", std::string(message)}};
    console::writeAll(console::kStdout, resultJson(result));
  }
  fatal(message);
}

// A control byte in the address, port or user would be cut at (a NUL) or
// acted on somewhere on the way while the whole text is stored and shown:
// such a value is refused, shown escaped.
void refuseControlBytes(const Options& o) {
  const struct {
    const std::string& value;
    const char* what;
  } values[] = {
      {o.host, "адрес роутера"},
      {o.port, "SSH-порт (-port)"},
      {o.user, "имя пользователя (-user)"},
  };
  for (const auto& v : values) {
    for (unsigned char c : v.value) {
      if (c < 0x20 || c == 0x7f) {
        refuse(o, std::string(v.what) + " " + quote(v.value) +
                      " содержит управляющий символ — укажите его заново без него");
      }
    }
  }
}

// Asks for what the command line left out; ends the process when the
// answers cannot make an installation.  The link is asked only when it
// can be used: not by the dry run, nor by a removal.  With -json, standard
// output is the result's alone: the questions go to standard error.
void completeByPrompts(Options& o) {
  if (o.purge && !o.uninstall) refuse(o, "параметр -purge действует только вместе с -uninstall");
  if (o.check && o.uninstall) {
    refuse(o, "параметры -check и -uninstall вместе не применяются: проверка показывает, что "
              "сделает установка");
  }
  const bool link_used = !o.check && !o.uninstall;
  const struct {
    std::string& value;
    const char* label;
    bool secret;
    const char* option;
  } questions[] = {
      {o.host, "Адрес роутера (IP)", false, "-host"},
      {o.password, "Пароль admin роутера", true, "-password"},
      {o.bundle,
       "Ссылка подписки torlen://… (можно пропустить и импортировать в "
       "панели)",
       false, "-bundle"},
  };
  const int out = o.json ? console::kStderr : console::kStdout;
  for (const auto& q : questions) {
    if (&q.value == &o.bundle && !link_used) continue;
    if (Error err = prompt(q.label, q.secret, q.option, console::kStdin, out, &q.value)) {
      refuse(o, err.text());
    }
  }
  if (o.host.empty() || o.password.empty()) {
    refuse(o, "нужны адрес роутера и пароль");
  }
  refuseControlBytes(o);
  // The panel takes only UTF-8: a damaged link is refused before anything
  // is done on the router.
  if (!validUtf8(o.bundle)) {
    refuse(o, "ссылка подписки не в кодировке UTF-8 — скопируйте её заново целиком");
  }
}

}  // namespace

void entry(int argc, char** argv, Installation install) {
  console::start();
  Options o = parseArguments(argc, argv);
  setDebugSwitch(o.debug);
  setTraceSink([](std::string_view line) {
    console::writeAll(console::kStderr, line);
  });
  completeByPrompts(o);
  if (Error err = install(o)) fatal(err.text());
  console::finish(0);
}

}  // namespace torlen
