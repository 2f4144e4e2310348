#pragma once
// The command line of velk.

#include <string>
#include <vector>

namespace velk {

enum class Command { Help, Version, List, Scan, Attach, Detach, History, Map };

struct Options {
    Command command = Command::Help;
    bool all = false;              // list/scan: removable, fixed and remote drives
    bool json = false;
    bool summary = false;          // scan: write the summary file
    bool dump = false;             // scan: write the extent dump
    bool report = false;           // scan: write the problem report
    bool freeSpace = false;        // scan: the free extents and their sizes
    std::string directory;         // -C: where the report files go
    std::string prometheusFile;    // scan --prometheus: the node exporter's textfile
    bool noHistory = false;        // scan: leave the level history alone
    std::string plotFile;          // history --plot: the PNG of the levels over time
    std::string outputFile;        // map -o: the PNG of the cluster map
    int width = 0;                 // map --width: pixels across (0: the default)
    bool udisks = false;           // list/scan/map: ask udisks2 for devices this user may not read
    std::string pluginFolder;      // --plugins: where fsm0..fsm6 are loaded from
    std::vector<std::string> images; // scan --image; attach/detach: the one image
    std::vector<char> letters;     // scan, history, map: drive letters, upper case
};

// Parses argv (without the program name). False, with *error set, on a usage error.
bool ParseOptions(const std::vector<std::string>& args, Options* options, std::string* error);

const char* UsageText();

} // namespace velk
