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
#include "TopFiles.h"
#include "platform/VolumeTable.h"

namespace velk {

struct VolumeResult {
    std::optional<char16_t> letter;
    std::u16string description;
    std::optional<std::string> imagePath;    // the image the volume is in
    std::optional<int> partition;            // its partition, for a whole-disk image
    std::optional<uint64_t> partitionOffset; // where the partition starts, in bytes
    std::optional<std::u16string> fileSystem;
    int status = 0;
    std::u16string error; // the status text, or what else went wrong
    bool scanned = false;
    bool interrupted = false;
    double velkLevel = 0.0;
    std::u16string statusComment; // the verdict on the level; empty without a finished scan
    int64_t filesScanned = 0;
    int64_t clustersInUse = 0;
    int64_t clusterSize = 0;
    int64_t totalClusters = 0;
    int64_t highestClusterUsed = 0;
    int64_t highestClusterPercent = 0;
    int64_t scanDurationSeconds = 0;
    int64_t scanEndTime = 0; // when the scan ended or the volume failed, seconds since the epoch
    std::optional<std::u16string> overlapWarning;
    std::optional<std::u16string> summaryFile;
    std::optional<std::u16string> summaryError;
    std::optional<std::u16string> problemReportFile;
    std::optional<std::u16string> dumpFile;
    std::u16string analysisUrl;
    double files = 0.0, usedRuns = 0.0, freeRuns = 0.0;
    std::vector<TopFile> topFiles;
    int64_t volumeLogCount = 0;
    std::vector<std::u16string> volumeLog; // the first messages, as the engine kept them
    int64_t bitmapChunks = 0;
    int64_t bitmapChunksFromMap = 0;
    int walkStatus = 0; // what the volume's walk returned: 0 when it read everything
    std::vector<std::u16string> warnings; // what may make the figures wrong or a file missing
    bool freeSpaceAsked = false;
    std::optional<FreeSpace> freeSpace;
    std::u16string freeSpaceError; // why the free space could not be counted
    bool reportFileFailed = false;

    // Measured, but not everywhere: the walk or the bitmap missed something.
    bool Incomplete() const noexcept { return scanned && (walkStatus != 0 || bitmapChunksFromMap > 0); }
};

// One volume as `list` shows it: its texts, and what the letter stands for.
struct ListedVolume {
    char16_t letter = 0;
    std::u16string description;
    std::u16string caption;
    platform::VolumeFacts facts;
    std::optional<uint64_t> totalBytes; // nothing when the size could not be read
};

// A drive of the volume table that the list leaves out, and why.
struct UnlistedDrive {
    char16_t letter = 0;
    std::u16string cause;
};

// What a letter stands for, in words: "/home (/dev/sda3)", "image /srv/disk.img".
std::string WhatItIs(const platform::VolumeFacts& facts);

// The level as it is shown and kept: one decimal, so 0.3 is not 0.30000000000000004.
double OneDecimal(double level);

// "%Dd, %H:%M:%S" of a whole number of seconds: 90061 gives "1d, 01:01:01".
std::string FormatDuration(int64_t seconds);

// UTF-8 for a terminal: control characters (C0, DEL, C1) become visible escapes
// ("\x1b", "\u009b"), so a name read from a volume cannot drive the terminal.
std::string TerminalText(std::u16string_view text);

void PrintText(std::FILE* out, const std::vector<VolumeResult>& results);
void PrintListText(std::FILE* out, const std::vector<ListedVolume>& volumes);

// The JSON documents, built as values and written by the one writer below.
// `pluginFailures`: the plug-ins that could not be loaded, in the loader's words.
nlohmann::ordered_json ScanDocument(const std::vector<VolumeResult>& results,
                                    const std::vector<std::u16string>& pluginFailures);
nlohmann::ordered_json ListDocument(const std::vector<ListedVolume>& volumes, const std::vector<UnlistedDrive>& unlisted,
                                    const std::vector<std::u16string>& pluginFailures);
void PrintJson(std::FILE* out, const nlohmann::ordered_json& document);

} // namespace velk
