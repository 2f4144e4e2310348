// Writes `count` string values named "<name>-0" ... into one key, one
// read-modify-write each, as a separate program sharing the settings store
// with others would. With "count-up" as a fifth word, it instead adds 1 to the
// DWORD value `name` `count` times, each time reading it and writing it back in
// one transaction.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/Settings.h"
#include "platform/Status.h"
#include "platform/Utf.h"

int main(int argc, char** argv)
{
    if (argc != 4 && !(argc == 5 && std::string(argv[4]) == "count-up")) {
        std::fprintf(stderr, "usage: settings_writer KEY NAME COUNT [count-up]\n");
        return 2;
    }
    const std::u16string key = platform::ToUtf16(argv[1]);
    const int count = std::atoi(argv[3]);
    for (int i = 0; i < count; ++i) {
        int rc = 0;
        if (argc == 5) {
            const std::u16string name = platform::ToUtf16(argv[2]);
            rc = platform::UpdateSettings(u"HKEY_CURRENT_USER", [&](platform::SettingsTransaction& t) {
                uint32_t value = 0;
                if (int read = t.ReadDword(key, name, &value); read != 0 && read != platform::status::kFileNotFound)
                    return read;
                return t.WriteDword(key, name, value + 1);
            });
        } else {
            const std::u16string name = platform::ToUtf16(std::string(argv[2]) + "-" + std::to_string(i));
            rc = platform::WriteSettingString(key, name, name);
        }
        if (rc != 0) {
            std::fprintf(stderr, "settings_writer: status %d\n", rc);
            return 1;
        }
    }
    return 0;
}
