#pragma once
#include "platform/Export.h"
// The settings store that stands in for the registry: keys named by backslash
// paths that start with a hive ("HKEY_CURRENT_USER\\Software\\VelkLevel2\\Settings"),
// each holding named string and DWORD values; the empty name is the key's
// default value. Key and value names compare without regard to ASCII case.
//
// One file per hive (HKEY_CURRENT_USER.settings, ...) in the folder named by
// VELKLEVEL2_CONFIG_DIR, else $XDG_CONFIG_HOME/VelkLevel2, else
// <home>/.config/VelkLevel2, the home being $HOME or, when that is unset, the
// user's entry in the password database. The folder must belong to the user
// (the effective user) and be writable by no one else, and no folder above it
// writable by others unless it is sticky (/tmp): settings decide which
// libraries are loaded, so a folder someone else can change is neither read
// nor written (5, with the reason logged).
//
// Every change is a transaction (UpdateSettings): the hive is read once under
// an advisory lock (flock) on "<hive file>.lock", changed, and written once
// through a temporary file and a rename, so a reader sees the old or the new
// file whole, and programs changing one hive at once lose nothing. Neither the
// temporary file nor the lock file is ever opened through a symbolic link.
// Temporary files left by a process that was killed are removed under the lock.
//
// A file that is damaged is read as far as it is sound (records that do not
// parse are left out), with a warning; the next change moves it aside as
// "<hive file>.damaged-<seconds>", says so, and writes what was read.
//
// Results are Win32 statuses: 0, 2 (no such key or value), 13 (a value of the
// other type), 87 (no hive named, or a key of another hive in a transaction),
// 170 (a store call made inside a transaction's change), or the status of a
// failed file operation or exception.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

VELK_API int ReadSettingString(std::u16string_view key, std::u16string_view name, std::u16string* value);
VELK_API int ReadSettingDword(std::u16string_view key, std::u16string_view name, uint32_t* value);

// Create the key (and its parents) when it does not exist.
VELK_API int WriteSettingString(std::u16string_view key, std::u16string_view name, std::u16string_view value);
VELK_API int WriteSettingDword(std::u16string_view key, std::u16string_view name, uint32_t value);
VELK_API int CreateSettingKey(std::u16string_view key);

VELK_API int DeleteSettingValue(std::u16string_view key, std::u16string_view name);
// Deletes the key with all its subkeys and values.
VELK_API int DeleteSettingKey(std::u16string_view key);

// Names of the direct subkeys and of the values of a key, in the order stored.
VELK_API int ListSettingSubkeys(std::u16string_view key, std::vector<std::u16string>* names);
VELK_API int ListSettingValues(std::u16string_view key, std::vector<std::u16string>* names);

// Every string value of a key, name and text, in the order stored, from one
// reading of the hive (DWORD values are left out); none when the key does not exist.
VELK_API int ReadSettingStrings(std::u16string_view key,
                                         std::vector<std::pair<std::u16string, std::u16string>>* values);

// The folder that holds the hive files; empty when there is no home to put it in.
VELK_API std::string SettingsFolder();

class SettingsTransaction;

// Runs `change` on the hive named by `hive` ("HKEY_CURRENT_USER", "HKCU", ...)
// as one transaction: other processes and threads changing the hive wait
// until it is done. The hive is written once, when `change` returns 0 and
// changed something; any other result (or an exception, turned into its
// status) leaves the file as it was and is returned. Inside `change` only the
// transaction may be used: the functions above answer 170 there.
VELK_API int UpdateSettings(std::u16string_view hive, const std::function<int(SettingsTransaction&)>& change);

// One hive as read under its lock, for a change that reads, chooses and
// writes as one step (an image's name and letter, say). Keys are full paths
// ("HKEY_CURRENT_USER\\Software\\...") in the transaction's hive; reads see the
// changes made so far. The methods answer as the functions above do.
class VELK_API SettingsTransaction {
public:
    SettingsTransaction(const SettingsTransaction&) = delete;
    SettingsTransaction& operator=(const SettingsTransaction&) = delete;

    int ReadString(std::u16string_view key, std::u16string_view name, std::u16string* value) const;
    int ReadDword(std::u16string_view key, std::u16string_view name, uint32_t* value) const;
    int ReadStrings(std::u16string_view key, std::vector<std::pair<std::u16string, std::u16string>>* values) const;
    int ListSubkeys(std::u16string_view key, std::vector<std::u16string>* names) const;
    int ListValues(std::u16string_view key, std::vector<std::u16string>* names) const;

    int WriteString(std::u16string_view key, std::u16string_view name, std::u16string_view value);
    int WriteDword(std::u16string_view key, std::u16string_view name, uint32_t value);
    int CreateKey(std::u16string_view key);
    int DeleteValue(std::u16string_view key, std::u16string_view name);
    int DeleteKey(std::u16string_view key);

    struct State;

private:
    friend int UpdateSettings(std::u16string_view, const std::function<int(SettingsTransaction&)>&);
    explicit SettingsTransaction(State* state) : m_state(state) {}
    State* m_state;
};


} // namespace platform
