/*
 * Writes a text dump of a scan's extents. The file opens with a set line holding the cluster size,
 * total clusters and clusters in use. Each file then adds a file line carrying only its name's
 * extension, and one line per extent giving the first cluster, with digits 4 and 5 exchanged, and
 * the length. A failed create or write records a status from errno, and a failed write also
 * discards the file, after which Dump writes nothing. Finish commits the file and records the
 * committed path only on success.
 */
#include "ExtentDumpWriter.h"

#include <cerrno>

#include "RecordPath.h"
#include "ReportPath.h"
#include "common/Records.h"
#include "platform/ControlText.h"
#include "platform/Format.h"

namespace engine {

ExtentDumpWriter::ExtentDumpWriter(const std::u16string& path, uint32_t clusterSize, int64_t totalClusters,
                                   int64_t clustersInUse)
{
    // errno is cleared before each file call so that the status reflects that call alone.
    errno = 0;
    if (!m_file.Create(path)) {
        m_status = ReportFailureStatus(errno);
        return;
    }
    const std::u16string header = platform::Format(u"set: %u %I64d %I64d\n", clusterSize, totalClusters, clustersInUse);
    errno = 0;
    if (!m_file.Write(header))
        Abandon(errno);
}

void ExtentDumpWriter::Dump(const FileRecord* record)
{
    if (record == nullptr || !m_file.IsOpen() || record->extents == nullptr)
        return;
    // Only the name's extension goes into the dump, never the full path.
    std::u16string text = u"file: " + DumpExtension(RecordPath(*record)) + u"\n";
    const ExtentList& list = *record->extents;
    const Extent* extents = list.extents();
    for (uint32_t i = 0; i < list.count; ++i) {
        text += ExchangedDigits(extents[i].firstCluster);
        text += platform::Format(u" %I64d\n", extents[i].length);
    }
    // Buffered: a failure shows at a later write or at Finish, and the dump
    // is dropped all the same.
    errno = 0;
    if (!m_file.Write(text))
        Abandon(errno);
}

void ExtentDumpWriter::Finish()
{
    if (!m_file.IsOpen())
        return;
    errno = 0;
    if (!m_file.Commit()) {
        m_status = ReportFailureStatus(errno);
        return;
    }
    m_path = m_file.CommittedPath();
}

void ExtentDumpWriter::Abandon(int errnoValue)
{
    m_status = ReportFailureStatus(errnoValue);
    m_file.Discard();
}

// Keeps units below 0x7F, trims spaces and returns the part from the last dot, with controls
// escaped. For example, Report.Final.pdf gives .pdf, notes gives .no-ext, and a.b c gives .no-ext
// because a space follows the last dot. A fully non-ASCII name has no dot and also gives .no-ext.
std::u16string DumpExtension(std::u16string_view path)
{
    std::u16string name;
    name.reserve(path.size());
    for (char16_t unit : path)
        if (unit < 0x7F)
            name += unit;
    const size_t first = name.find_first_not_of(u' ');
    if (first == std::u16string::npos)
        name.clear();
    else
        name = name.substr(first, name.find_last_not_of(u' ') - first + 1);
    if (name.empty())
        name = u"non-asciiName";

    const size_t dot = name.rfind(u'.');
    if (dot == std::u16string::npos || name.find_first_of(u" \\/", dot + 1) != std::u16string::npos)
        return u".no-ext";
    return platform::EscapeControls(std::u16string_view(name).substr(dot));
}

std::u16string ExchangedDigits(int64_t number)
{
    // 1450 becomes 1540; a minus sign and the other digits stay as they are.
    std::u16string text = platform::Format(u"%I64d", number);
    for (char16_t& unit : text) {
        if (unit == u'4')
            unit = u'5';
        else if (unit == u'5')
            unit = u'4';
    }
    return text;
}

} // namespace engine
