// The installer's entry: options, debug switch, prompts for what is
// missing, one call of the installation sequence, exit status.
#include <string>
#include <vector>

#include "cmd/torlen-keenetic-installer/console.h"
#include "cmd/torlen-keenetic-installer/flags.h"
#include "cmd/torlen-keenetic-installer/install.h"
#include "cmd/torlen-keenetic-installer/prompt.h"
#include "util/debug.h"
#include "util/text.h"

int main(int argc, char** argv) {
  using namespace torlen;
  console::start();

  std::vector<std::string> args = console::arguments(argc, argv);
  const std::string program = args.empty() ? std::string() : args.front();
  if (!args.empty()) args.erase(args.begin());
  ParseOutcome parsed = parseFlags(args, program);
  if (parsed.kind != ParseOutcome::Kind::kRun) {
    console::writeAll(console::kStderr, parsed.message);
    console::finish(parsed.exitStatus());
  }
  Options& o = parsed.options;
  setDebugSwitch(o.debug);
  setTraceSink([](std::string_view line) {
    console::writeAll(console::kStderr, line);
  });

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

  Error err = run(o.host, o.port, o.user, o.password, o.bundle, o.presets,
                  o.autostart);
  if (err) fatal(err.text());
  console::finish(0);
}
