// The router service's layout on the router, as the installer writes and
// reads it: the files and folders of the install, the log, the token and
// configuration files, the import body's places and the panel's address.
// Every command the installer types names these through the constants
// below and nothing else.  Constants only; any thread.
#pragma once

#include <string_view>

namespace torlen {

/// The service's program name: its executable's file name, hence the name
/// its process goes by (pidof).
inline constexpr std::string_view kServiceName = "torlen-keenetic";
inline constexpr std::string_view kExecutablePath = "/opt/bin/torlen-keenetic";
inline constexpr std::string_view kInitScriptPath = "/opt/etc/init.d/S99torlen";

/// A reinstallation puts the new files beside the installed ones, then
/// swaps: the staged files, and the installed ones kept until the new
/// service's panel answers.  The init script's names start with a dot, so
/// that Entware's rc.unslung (which runs the folder's S* files) never runs
/// them.
inline constexpr std::string_view kStagedExecutablePath = "/opt/bin/torlen-keenetic.new";
inline constexpr std::string_view kPreviousExecutablePath = "/opt/bin/torlen-keenetic.old";
inline constexpr std::string_view kStagedInitScriptPath = "/opt/etc/init.d/.S99torlen.new";
inline constexpr std::string_view kPreviousInitScriptPath = "/opt/etc/init.d/.S99torlen.old";
/// The script that swaps them (or puts the previous files back) on the
/// router, detached from the session, with its output and process number
/// (in /tmp, which a full or read-only drive does not keep from a report).
inline constexpr std::string_view kSwapScriptPath = "/opt/etc/init.d/.torlen-swap";
inline constexpr std::string_view kSwapLogPath = "/tmp/torlen-swap.log";
inline constexpr std::string_view kSwapPidPath = "/tmp/torlen-swap.pid";

/// One installation at a time: symbolic links whose targets name the
/// installer's shell with its lease ("PID:START:UNTIL") and the swap
/// script's process ("PID:START").  In /tmp, which a reboot empties.
inline constexpr std::string_view kInstallLockPath = "/tmp/torlen-install.lock";
inline constexpr std::string_view kSwapMarkPath = "/tmp/torlen-install.swap";

/// The init script's own lock, held by its start and stop, and by the swap
/// from its stop to its start; and the pid file of the service it starts.
inline constexpr std::string_view kServiceLockPath = "/opt/var/run/torlen/torlen-keenetic.lock";
inline constexpr std::string_view kServicePidPath = "/opt/var/run/torlen/torlen-keenetic.pid";

/// The folders the service's files live in; the init script creates them
/// too.
inline constexpr std::string_view kConfigDir = "/opt/etc/torlen";
inline constexpr std::string_view kStateDir = "/opt/var/lib/torlen";
inline constexpr std::string_view kLogDir = "/opt/var/log/torlen";
inline constexpr std::string_view kRunDir = "/opt/var/run/torlen";
inline constexpr std::string_view kServiceDirs[] = {kConfigDir, kStateDir, kLogDir, kRunDir};

/// The folders the installer writes files into.
inline constexpr std::string_view kExecutableDir = "/opt/bin";
inline constexpr std::string_view kInitScriptDir = "/opt/etc/init.d";

/// The service's log, where its start-up failures are written.
inline constexpr std::string_view kLogPath = "/opt/var/log/torlen/keenetic.log";
/// Written by the service: the panel's admin token.
inline constexpr std::string_view kTokenPath = "/opt/etc/torlen/admin-token";
/// The service's configuration file.
inline constexpr std::string_view kConfigPath = "/opt/etc/torlen/keenetic.json";

/// Where the import body goes: the first folder, else the second.
inline constexpr std::string_view kBodyDirs[] = {"/opt/tmp", "/tmp"};
inline constexpr std::string_view kBodyName = "trx_import.json";

/// Every file the installer may leave on the router outside the service's
/// folders: the installed executable and init script, what a reinstallation
/// stages and keeps beside them, the swap script's files, the installation
/// lock and the swap's mark, and the import body in each of its places.
/// The uninstaller removes each of them (the lock it holds by letting it
/// go); a file the installer comes to leave anywhere else belongs here too.
inline constexpr std::string_view kInstallerFiles[] = {
    kExecutablePath,         kInitScriptPath,         kStagedExecutablePath,
    kPreviousExecutablePath, kStagedInitScriptPath,   kPreviousInitScriptPath,
    kSwapScriptPath,         kSwapLogPath,            kSwapPidPath,
    kSwapMarkPath,           kInstallLockPath,        "/opt/tmp/trx_import.json",
    "/tmp/trx_import.json",
};

/// The panel, as curl on the router reaches it.
inline constexpr std::string_view kPanelHost = "127.0.0.1";
inline constexpr std::string_view kPanelPort = "8090";

}  // namespace torlen
