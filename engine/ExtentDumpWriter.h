#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/ReportFile.h"

struct FileRecord;

namespace engine {

// Writes, for every file of a scan, the extension of its name and its extents,
// with the digits 4 and 5 of each first cluster exchanged. Never a file's name.
// The dump shows under its name only when Finish is called (at the end of the
// file walk, stopped or not); an existing file of that name stays as it is
// and the dump takes the next free numbered name.
class ExtentDumpWriter {
public:
    ExtentDumpWriter(const std::u16string& path, uint32_t clusterSize, int64_t totalClusters, int64_t clustersInUse);

    // Records without an extent list are skipped. A write that fails drops
    // the dump for the rest of the scan rather than leave a broken file.
    void Dump(const FileRecord* record);
    // Names the complete dump. A writer destroyed without it leaves nothing.
    void Finish();

    // The name the finished dump got, else empty.
    const std::u16string& Path() const noexcept { return m_path; }
    // 0, or the Win32 status of the failure that left the dump unwritten or short.
    int Status() const noexcept { return m_status; }

private:
    void Abandon(int errnoValue);

    platform::ReportFile m_file;
    std::u16string m_path;
    int m_status = 0;
};

// The extension the dump shows for a path: characters from U+007F up are
// dropped, then outer blanks; "non-asciiName" stands for nothing left. The text
// from the last dot on, unless a blank or a folder separator follows it, with
// its controls escaped as the command line shows them.
std::u16string DumpExtension(std::u16string_view path);

// "%I64d" of the number with every 4 written as 5 and every 5 as 4.
std::u16string ExchangedDigits(int64_t number);

} // namespace engine
