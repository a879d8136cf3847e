// The options part of the usage listing as an operator sees it, written out
// by hand: the lines after the "Usage of PROGRAM:" header.  Shared by the
// parser's tests and the tests of the built program.
#pragma once

namespace torlen {

inline constexpr char kUsageOptions[] =
    "  -autostart\n"
    "    \tавтоподключение VPN при старте роутера (default true)\n"
    "  -bundle string\n"
    "    \tссылка подписки torlen://import/… (или .trlb через веб-панель)\n"
    "  -check\n"
    "    \tпроверить роутер и показать, что сделает установка, ничего на нём не меняя\n"
    "  -debug\n"
    "    \tотладочный вывод обмена с роутером\n"
    "  -host string\n"
    "    \tIP или адрес роутера Keenetic (напр. 192.168.1.1)\n"
    "  -json\n"
    "    \tитог одним объектом JSON в стандартный вывод вместо отчёта\n"
    "  -password string\n"
    "    \tпароль пользователя роутера\n"
    "  -port string\n"
    "    \tSSH-порт роутера (default \"22\")\n"
    "  -presets\n"
    "    \tвключить пресет-набор заблокированных сервисов через VPN "
    "(default true)\n"
    "  -purge\n"
    "    \tс -uninstall удалить и настройки службы вместе с admin-token\n"
    "  -uninstall\n"
    "    \tудалить службу с роутера (настройки и admin-token остаются)\n"
    "  -update\n"
    "    \tне переустанавливать службу, если на роутере уже эта версия и её панель "
    "отвечает\n"
    "  -user string\n"
    "    \tSSH-пользователь роутера (default \"admin\")\n";

}  // namespace torlen
