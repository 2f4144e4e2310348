/*
 * Serves a parsed script through IVolume directly. Open resolves a device path, reads the file
 * whole when its first bytes start a script, and keeps the parsed Script; EnumerateFiles replays
 * the script's steps to the sink and the log; ReadBitmap answers from the script's used runs;
 * GetDetails builds text it keeps alive until its next call.
 */
#include "ScriptedVolume.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "platform/Status.h"
#include "platform/VolumeTable.h"

namespace scripted {

ScriptedVolume::ScriptedVolume(std::u16string fileSystemName, std::u16string libraryName)
    : m_fileSystemName(std::move(fileSystemName)), m_libraryName(std::move(libraryName))
{
}

int ScriptedVolume::Open(const char16_t* path)
{
    try {
        // Closing first means that a failed open leaves no script behind.
        Close();
        if (!path)
            return platform::status::kInvalidParameter;
        std::string target;
        if (int rc = platform::ResolveDevicePath(path, &target); rc != 0)
            return rc;
        std::ifstream in(target, std::ios::binary);
        if (!in)
            return platform::StatusFromErrno(errno);
        // Only a script volume is read whole; anything else is known by its
        // first bytes (a disk image, an endless device).
        std::string head(16, '\0');
        in.read(head.data(), static_cast<std::streamsize>(head.size()));
        // A file shorter than 16 bytes leaves head holding only what was read.
        head.resize(static_cast<std::size_t>(in.gcount()));
        if (!LooksLikeScript(head))
            return platform::status::kUnrecognizedVolume;
        // Clears the end-of-file or failure state that a short first read set, so the rest of the
        // stream can still be copied.
        in.clear();
        std::ostringstream content;
        // head already holds the first bytes, so it is written ahead of the rest of the stream to
        // give the whole file.
        content << head << in.rdbuf();
        std::string error;
        auto script = ParseScript(content.str(), &error);
        if (!script)
            return LooksLikeScript(content.str()) ? platform::status::kFileCorrupt
                                                  : platform::status::kUnrecognizedVolume;
        // A scripted failure is returned with nothing kept.
        if (script->openStatus != 0)
            return script->openStatus;
        m_script = std::move(script);
        return platform::status::kSuccess;
    } catch (...) {
        m_script.reset();
        return platform::StatusFromCurrentException("scripted volume");
    }
}

void ScriptedVolume::Close() { m_script.reset(); }

int ScriptedVolume::EnumerateFiles(IFileExtentSink* sink, IVolumeLog* log, void* /*cache*/)
{
    // Without an open script or a sink, neither BeginVolume nor any other sink call is made.
    if (!m_script || !sink)
        return platform::status::kNotReady;
    try {
        const Script& s = *m_script;
        sink->BeginVolume(0, s.clusterSize, 0, s.totalClusters, s.clustersInUse);
        int64_t delivered = 0;
        int interrupted = 0;
        const std::size_t fileCount = s.files.size();
        ExtentListBuffer extents;
        for (const ScriptStep& step : s.steps) {
            if (step.isLog) {
                if (log)
                    log->Report(step.text.data(), static_cast<uint32_t>(step.text.size() * sizeof(char16_t)), u"%s",
                                step.text.c_str());
                continue;
            }
            const ScriptFile& file = s.files[step.file];
            FileRecord record{};
            // The path is cut to kFileRecordPathUnits - 1 units; the zeroed record keeps a
            // terminator after it.
            const std::size_t n = std::min(file.path.size(), kFileRecordPathUnits - 1);
            std::copy(file.path.begin(), file.path.begin() + static_cast<std::ptrdiff_t>(n), record.path);
            extents.clear();
            for (const auto& e : file.extents)
                extents.append(e.first, e.length);
            // A "-" file passes a null list rather than an empty one.
            record.extents = file.nullList ? nullptr : extents.list();
            // The count includes a file that the sink then refuses.
            ++delivered;
            const int percent = static_cast<int>(static_cast<int64_t>(step.file + 1) * 100 / static_cast<int64_t>(fileCount));
            if (sink->AddFile(percent, 0, 0, 0, &record) == 0) {
                interrupted = step.file + 1 < fileCount ? 1 : 0;
                break;
            }
        }
        // EndFiles is reached after a stop as well as after the last step.
        sink->EndFiles(delivered, interrupted);
        return platform::status::kSuccess;
    } catch (...) {
        return platform::StatusFromCurrentException("scripted volume");
    }
}

int ScriptedVolume::ReadBitmap(int64_t firstCluster, uint32_t count, uint8_t* buffer)
{
    // Counts above 65536 and negative starts are refused with 0 before the buffer is touched.
    if (!m_script || !buffer || count == 0 || count > 65536 || firstCluster < 0)
        return 0;
    const Script& s = *m_script;
    if (s.allUnavailable || std::find(s.unavailable.begin(), s.unavailable.end(), firstCluster) != s.unavailable.end())
        return 0;
    std::fill(buffer, buffer + (count + 7) / 8, uint8_t{0});
    // Bits past the volume's last cluster stay clear.
    const int64_t end = std::min<int64_t>(firstCluster + count, s.totalClusters);
    for (const ScriptExtent& run : s.used) {
        if (run.length <= 0 || run.first < 0)
            continue;
        const int64_t from = std::max(run.first, firstCluster);
        // Example: run 0+3 read from cluster 2 for 3 clusters gives from 2 and to 3, so only bit 0
        // is set.
        const int64_t to = run.first > end - run.length ? end : std::min(run.first + run.length, end);
        for (int64_t c = from; c < to; ++c) {
            const int64_t i = c - firstCluster;
            buffer[i / 8] = static_cast<uint8_t>(buffer[i / 8] | (1u << (i % 8)));
        }
    }
    return 1;
}

const char16_t* ScriptedVolume::GetDetails()
{
    // m_details is rebuilt on each call and owns the returned text, so the pointer lasts until the
    // next call or until the volume is destroyed.
    m_details = u"Scripted volume served by " + m_libraryName;
    if (m_script && !m_script->details.empty())
        m_details += u"\n" + m_script->details;
    return m_details.c_str();
}

} // namespace scripted
