#include "cmd/torlen-keenetic-installer/flags.h"

#include <array>
#include <optional>

#include "util/text.h"

namespace torlen {
namespace {

// One option of the command line.  Exactly one of `text` and `flag` points
// into the Options being filled.
struct OptionDef {
  std::string_view name;
  std::string_view help;
  std::string Options::*text = nullptr;
  bool Options::*flag = nullptr;
  /// The value is a credential: the password, or the link that carries one.
  bool secret = false;
};

// Sorted by name: the usage listing follows this order.
constexpr std::array<OptionDef, 13> kOptions = {{
    {"autostart", "автоподключение VPN при старте роутера", nullptr,
     &Options::autostart},
    {"bundle",
     "ссылка подписки torlen://import/… (или .trlb через веб-панель)",
     &Options::bundle, nullptr, true},
    {"check", "проверить роутер и показать, что сделает установка, ничего на нём не меняя",
     nullptr, &Options::check},
    {"debug", "отладочный вывод обмена с роутером", nullptr, &Options::debug},
    {"host", "IP или адрес роутера Keenetic (напр. 192.168.1.1)",
     &Options::host, nullptr},
    {"json", "итог одним объектом JSON в стандартный вывод вместо отчёта", nullptr,
     &Options::json},
    {"password", "пароль пользователя роутера", &Options::password, nullptr, true},
    {"port", "SSH-порт роутера", &Options::port, nullptr},
    {"presets", "включить пресет-набор заблокированных сервисов через VPN",
     nullptr, &Options::presets},
    {"purge", "с -uninstall удалить и настройки службы вместе с admin-token", nullptr,
     &Options::purge},
    {"uninstall", "удалить службу с роутера (настройки и admin-token остаются)", nullptr,
     &Options::uninstall},
    {"update",
     "не переустанавливать службу, если на роутере уже эта версия и её панель отвечает",
     nullptr, &Options::update},
    {"user", "SSH-пользователь роутера", &Options::user, nullptr},
}};

const OptionDef* findOption(std::string_view name) {
  for (const OptionDef& s : kOptions) {
    if (s.name == name) return &s;
  }
  return nullptr;
}

// The accepted on/off spellings; anything else is a parse error.
std::optional<bool> parseBool(std::string_view v) {
  for (std::string_view on : {"1", "t", "T", "true", "TRUE", "True"}) {
    if (v == on) return true;
  }
  for (std::string_view off : {"0", "f", "F", "false", "FALSE", "False"}) {
    if (v == off) return false;
  }
  return std::nullopt;
}

// One "-name" or "--name", with its "=value" when it has one.
struct Flag {
  std::string_view name;
  std::optional<std::string_view> value;
};

// True for an argument that parsing reads as an option (or the "--" that
// ends them): a dash and at least one more character.
bool isFlag(const std::string& arg) { return arg.size() >= 2 && arg[0] == '-'; }

// Takes an option argument apart; false when it is not "-name" or "--name"
// with an optional "=value".
bool splitFlag(std::string_view arg, Flag* flag) {
  const size_t dashes = arg[1] == '-' ? 2 : 1;
  std::string_view name = arg.substr(dashes);
  if (name.empty() || name[0] == '-' || name[0] == '=') return false;
  flag->value.reset();
  if (size_t eq = name.find('=', 1); eq != std::string_view::npos) {
    flag->value = name.substr(eq + 1);
    name = name.substr(0, eq);
  }
  flag->name = name;
  return true;
}

// Stores the flag's value in the option it names.  A text option without
// "=value" takes the next argument (*next moves past it).  Returns the line
// naming the problem, or an empty text.  The flag is args[*next - 1]; a
// secret option's value is noted in *secrets.
std::string setOption(const OptionDef& def, const Flag& flag,
                      const std::vector<std::string>& args, size_t* next,
                      Options* options, std::vector<ParseOutcome::SecretValue>* secrets) {
  if (def.flag) {
    std::optional<bool> on = flag.value ? parseBool(*flag.value) : true;
    if (!on) {
      return "invalid boolean value " + quote(*flag.value) + " for -" +
             std::string(flag.name) + ": parse error";
    }
    options->*def.flag = *on;
    return "";
  }
  std::optional<std::string_view> value = flag.value;
  ParseOutcome::SecretValue where;
  if (value) {
    where = {*next - 1, args[*next - 1].size() - value->size()};
  } else {
    if (*next == args.size()) return "flag needs an argument: -" + std::string(flag.name);
    where = {*next, 0};
    value = args[(*next)++];
  }
  options->*def.text = std::string(*value);
  if (def.secret && !value->empty()) secrets->push_back(where);
  return "";
}

// The outcome of a parse error: the line, then the usage listing.
ParseOutcome failure(std::string line, std::string_view programName) {
  ParseOutcome result;
  result.kind = ParseOutcome::Kind::kError;
  result.message = std::move(line) + "\n" + usage(programName);
  return result;
}

}  // namespace

std::string usage(std::string_view programName) {
  const Options defaults;
  std::string out = "Usage of ";
  out += programName;
  out += ":\n";
  for (const OptionDef& s : kOptions) {
    out += "  -";
    out += s.name;
    if (s.text) out += " string";
    out += "\n    \t";
    out += s.help;
    if (s.text && !(defaults.*s.text).empty()) {
      out += " (default " + quote(defaults.*s.text) + ")";
    } else if (s.flag && defaults.*s.flag) {
      out += " (default true)";
    }
    out += "\n";
  }
  return out;
}

ParseOutcome parseFlags(const std::vector<std::string>& args,
                        std::string_view programName) {
  ParseOutcome result;
  for (size_t i = 0; i < args.size();) {
    const std::string& arg = args[i];
    if (!isFlag(arg)) break;
    ++i;
    if (arg == "--") break;  // ends the options and is dropped
    Flag flag;
    if (!splitFlag(arg, &flag)) return failure("bad flag syntax: " + arg, programName);
    const OptionDef* def = findOption(flag.name);
    if (!def && (flag.name == "help" || flag.name == "h")) {
      result.kind = ParseOutcome::Kind::kHelp;
      result.message = usage(programName);
      return result;
    }
    if (!def) {
      return failure("flag provided but not defined: -" + std::string(flag.name),
                     programName);
    }
    if (std::string problem = setOption(*def, flag, args, &i, &result.options, &result.secrets);
        !problem.empty()) {
      return failure(std::move(problem), programName);
    }
  }
  return result;
}

}  // namespace torlen
