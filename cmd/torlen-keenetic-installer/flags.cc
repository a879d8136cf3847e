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
};

// Sorted by name: the usage listing follows this order.
constexpr std::array<OptionDef, 8> kOptions = {{
    {"autostart", "автоподключение VPN при старте роутера", nullptr,
     &Options::autostart},
    {"bundle",
     "ссылка подписки torlen://import/… (или .trlb через веб-панель)",
     &Options::bundle, nullptr},
    {"debug", "отладочный вывод обмена с роутером", nullptr, &Options::debug},
    {"host", "IP или адрес роутера Keenetic (напр. 192.168.1.1)",
     &Options::host, nullptr},
    {"password", "пароль пользователя роутера", &Options::password, nullptr},
    {"port", "SSH-порт роутера", &Options::port, nullptr},
    {"presets", "включить пресет-набор заблокированных сервисов через VPN",
     nullptr, &Options::presets},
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
  auto fail = [&](std::string line) {
    result.kind = ParseOutcome::Kind::kError;
    result.message = std::move(line) + "\n" + usage(programName);
    return result;
  };

  size_t i = 0;
  while (i < args.size()) {
    const std::string& arg = args[i];
    if (arg.size() < 2 || arg[0] != '-') break;
    size_t dashes = 1;
    if (arg[1] == '-') {
      dashes = 2;
      if (arg.size() == 2) {  // "--" ends the options and is dropped
        ++i;
        break;
      }
    }
    std::string_view name = std::string_view(arg).substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return fail("bad flag syntax: " + arg);
    }
    ++i;
    std::optional<std::string_view> value;
    if (size_t eq = name.find('=', 1); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }

    const OptionDef* def = findOption(name);
    if (!def) {
      if (name == "help" || name == "h") {
        result.kind = ParseOutcome::Kind::kHelp;
        result.message = usage(programName);
        return result;
      }
      return fail("flag provided but not defined: -" + std::string(name));
    }
    if (def->flag) {
      if (!value) {
        result.options.*def->flag = true;
        continue;
      }
      std::optional<bool> on = parseBool(*value);
      if (!on) {
        return fail("invalid boolean value " + quote(*value) + " for -" +
                    std::string(name) + ": parse error");
      }
      result.options.*def->flag = *on;
      continue;
    }
    if (!value) {
      if (i == args.size()) {
        return fail("flag needs an argument: -" + std::string(name));
      }
      value = args[i++];
    }
    result.options.*def->text = std::string(*value);
  }
  result.rest.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  return result;
}

}  // namespace torlen
