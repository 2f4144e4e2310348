/*
 * Test helpers that stand in for the engine around a loaded plug-in. RecordingSink takes every
 * file record a walk hands over and keeps, for each UTF-8 path, its extents, how many times it
 * came, and whether its extent list was null. RecordingLog keeps each report as formatted text for
 * later searching. RunCommand and Quote build and run shell commands for the outside tools the
 * tests compare against, and WriteVolumeTable writes a table mapping drive letters to images.
 * AddSpan merges touching runs so that extent lists from different sources can be compared span
 * for span.
 */
#pragma once
// Drives a file-system plug-in the way the engine does, recording everything
// it hands over, and runs the peer tools that serve as oracles.

#include <cstdarg>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/IVolume.h"
#include "fsm/core/tests/TestSupport.h"
#include "platform/Format.h"
#include "platform/Library.h"
#include "platform/Utf.h"

namespace fsmtest {

struct Span {
    int64_t first;
    int64_t length;
    bool operator==(const Span&) const = default;
};

// Paths are counted rather than listed in order, so a path handed over twice shows as seen[path]
// of 2, and files keeps only the last extents given for it.
class RecordingSink final : public fstest::CountingSink {
public:
    int AddFile(int percent, int, int, int, FileRecord* record) override
    {
        percents.push_back(percent);
        std::vector<Span> spans;
        if (record->extents != nullptr)
            for (uint32_t i = 0; i < record->extents->count; ++i)
                spans.push_back({record->extents->extents()[i].firstCluster, record->extents->extents()[i].length});
        const std::string path = platform::ToUtf8(record->path);
        ++seen[path];
        files[path] = spans;
        nullExtents[path] = record->extents == nullptr;
        ++calls;
        // With stopAfter 3, the third call returns 0, asking the walk to stop; a stopAfter of 0
        // never stops it.
        return stopAfter > 0 && calls >= stopAfter ? 0 : 1;
    }

    int stopAfter = 0;
    int calls = 0;
    std::vector<int> percents;
    std::map<std::string, std::vector<Span>> files;
    std::map<std::string, int> seen;
    std::map<std::string, bool> nullExtents;
};

class RecordingLog final : public IVolumeLog {
public:
    void Report(const void*, uint32_t, const char16_t* format, ...) override
    {
        va_list args;
        va_start(args, format);
        reports.push_back(platform::ToUtf8(platform::FormatV(format, args)));
        va_end(args);
    }
    bool Mentions(const std::string& word) const
    {
        for (const auto& r : reports)
            if (r.find(word) != std::string::npos)
                return true;
        return false;
    }
    std::string All() const
    {
        std::string all;
        for (const auto& r : reports)
            all += r + "\n";
        return all;
    }
    std::vector<std::string> reports;
};

using fstest::Plugin;

inline std::string RunCommand(const std::string& command, int* status = nullptr)
{
    // Error output is left out so that tool warnings don't mix into text that gets parsed; the
    // exit code is handed back only when a place for it is given.
    const fstest::CommandResult result = fstest::RunCommand(command, false);
    if (status != nullptr)
        *status = result.exitCode;
    return result.output;
}

inline std::string Quote(const std::string& text)
{
    std::string quoted = "'";
    for (char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

using fstest::ReadBytes;
using fstest::WriteBytes;

inline std::vector<std::string> ReadLines(const std::string& path)
{
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            lines.push_back(line);
    return lines;
}

inline void AddSpan(std::vector<Span>& spans, int64_t first, int64_t length)
{
    // The last span grows when the new one starts exactly where it ends: (10,5) then (15,3) gives
    // (10,8); a gap or an overlap starts a new span instead.
    if (!spans.empty() && spans.back().first + spans.back().length == first)
        spans.back().length += length;
    else
        spans.push_back({first, length});
}

// A volume table file naming each image under a letter from E on.
inline std::string WriteVolumeTable(const std::string& file, const std::vector<std::pair<char, std::string>>& drives,
                                    const std::string& fsName)
{
    std::ofstream out(file, std::ios::trunc);
    for (const auto& [letter, image] : drives)
        out << letter << "\tfixed\t" << fsName << "\tlabel\t1234ABCD\t-\t-\t" << image << "\n";
    return file;
}

} // namespace fsmtest
