#include "cmd/torlen-keenetic-installer/entry.h"

#include <string>
#include <vector>

#include "cmd/torlen-keenetic-installer/console.h"
#include "cmd/torlen-keenetic-installer/prompt.h"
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
  return parsed.options;
}

// Asks for what the command line left out; ends the process when the
// answers cannot make an installation.
void completeByPrompts(Options& o) {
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
  for (const auto& q : questions) {
    if (Error err = prompt(q.value, q.label, q.secret, q.option)) fatal(err.text());
  }
  if (o.host.empty() || o.password.empty()) {
    fatal("нужны адрес роутера и пароль");
  }
  // The panel takes only UTF-8: a damaged link is refused before anything
  // is done on the router.
  if (!validUtf8(o.bundle)) {
    fatal("ссылка подписки не в кодировке UTF-8 — скопируйте её заново целиком");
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
