#pragma once
// What one volume's scan came to, and its two renderings: text for people and
// the JSON document for scripts (names fixed: scripts depend on them).

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "FreeSpace.h"
#include "Scan.h"
#include "TopFiles.h"
#include "platform/VolumeTable.h"

namespace velk {

// The figures of a scan (client/Scan.h), and what velk adds around them.
struct VolumeResult : client::ScanFigures {
    std::optional<char16_t> letter;
    std::u16string description;
    std::optional<std::string> imagePath;    // the image the volume is in
    std::optional<int> partition;            // its partition, for a whole-disk image
    std::optional<uint64_t> partitionOffset; // where the partition starts, in bytes
    std::optional<std::u16string> fileSystem;
    int status = 0;
    std::u16string error; // the status text, or what else went wrong
    bool scanned = false;
    std::optional<std::u16string> summaryFile;
    std::optional<std::u16string> summaryError;
    std::optional<std::u16string> problemReportFile;
    std::optional<std::u16string> dumpFile;
    std::vector<TopFile> topFiles;
    bool freeSpaceAsked = false;
    std::optional<FreeSpace> freeSpace;
    std::u16string freeSpaceError; // why the free space could not be counted
    bool reportFileFailed = false;

    // Measured, but not everywhere: the walk or the bitmap missed something.
    bool Incomplete() const noexcept { return scanned && ScanFigures::Incomplete(); }
};

// One volume as `list` shows it: its texts, and what the letter stands for.
struct ListedDrive {
    char16_t letter = 0;
    std::u16string description;
    std::u16string caption;
    platform::DriveFacts facts;
    std::optional<uint64_t> totalBytes; // nothing when the size could not be read
};

// A drive of the volume table that the list leaves out, and why.
struct UnlistedDrive {
    char16_t letter = 0;
    std::u16string cause;
};

// What a letter stands for, in words: "/home (/dev/sda3)", "image /srv/disk.img".
std::string WhatItIs(const platform::DriveFacts& facts);

// The level as it is shown and kept: one decimal, so 0.3 is not 0.30000000000000004.
double OneDecimal(double level);

// "%Dd, %H:%M:%S" of a whole number of seconds: 90061 gives "1d, 01:01:01".
std::string FormatDuration(int64_t seconds);

// UTF-8 for a terminal: control characters (C0, DEL, C1) become visible escapes
// ("\x1b", "\u009b"), so a name read from a volume cannot drive the terminal.
std::string TerminalText(std::u16string_view text);

void PrintText(std::FILE* out, const std::vector<VolumeResult>& results);
void PrintListText(std::FILE* out, const std::vector<ListedDrive>& volumes);

// The JSON documents, built as values and written by the one writer below.
// `pluginFailures`: the plug-ins that could not be loaded, in the loader's words.
nlohmann::ordered_json ScanDocument(const std::vector<VolumeResult>& results,
                                    const std::vector<std::u16string>& pluginFailures);
nlohmann::ordered_json ListDocument(const std::vector<ListedDrive>& volumes, const std::vector<UnlistedDrive>& unlisted,
                                    const std::vector<std::u16string>& pluginFailures);
void PrintJson(std::FILE* out, const nlohmann::ordered_json& document);

} // namespace velk
