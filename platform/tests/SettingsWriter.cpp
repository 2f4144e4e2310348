// Writes `count` string values named "<name>-0" ... into one key, one
// read-modify-write each, as a separate program sharing the settings store
// with others would.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/Settings.h"
#include "platform/Utf.h"

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: settings_writer KEY NAME COUNT\n");
        return 2;
    }
    const std::u16string key = platform::ToUtf16(argv[1]);
    const int count = std::atoi(argv[3]);
    for (int i = 0; i < count; ++i) {
        const std::u16string name = platform::ToUtf16(std::string(argv[2]) + "-" + std::to_string(i));
        if (int rc = platform::WriteSettingString(key, name, name); rc != 0) {
            std::fprintf(stderr, "settings_writer: status %d\n", rc);
            return 1;
        }
    }
    return 0;
}
