#pragma once
// Every environment variable the system reads is listed here. None carries
// state between our own libraries (they share one platform library for
// that); each replaces one outside dependency so a test, or a user, can run
// without it.

namespace platform::seams {

// A volume-table file that stands in for this machine's mounts and attached images.
constexpr const char* kVolumeTable = "VELKLEVEL2_VOLUME_TABLE";
// The folder of the settings hives, in place of $XDG_CONFIG_HOME/VelkLevel2.
constexpr const char* kConfigDir = "VELKLEVEL2_CONFIG_DIR";
// The operating-system version word, so the legacy family's paths can be run.
constexpr const char* kVersionWord = "VELKLEVEL2_VERSION_WORD";
// The maker's web server (scheme and host), in place of the built-in address.
constexpr const char* kWebBase = "VELKLEVEL2_WEB_BASE";
// Prefix: VELKSCRIPT_FS_NAME_fsmN gives a copy of the scripted test plug-in another file-system name.
constexpr const char* kScriptedFileSystemNamePrefix = "VELKSCRIPT_FS_NAME_";

// The sidebar plug-in's tick in milliseconds, in place of five seconds.
constexpr const char* kSidebarTickMs = "VELKLEVEL2_GDS_TICK_MS";

} // namespace platform::seams
