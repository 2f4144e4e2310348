#include "ProblemReportWriter.h"

#include <cerrno>

#include "ReportPath.h"
#include "common/MakeTimestamp.h"
#include "platform/ControlText.h"
#include "platform/ReportFile.h"

namespace engine {

namespace {

constexpr size_t kBytesPerLine = 32;

std::u16string Hex(const uint8_t* bytes, size_t size)
{
    static constexpr char16_t kDigits[] = u"0123456789abcdef";
    std::u16string text;
    text.reserve(size * 2 + size / kBytesPerLine * 5);
    for (size_t i = 0; i < size; ++i) {
        if (i != 0 && i % kBytesPerLine == 0)
            text += u"\n    ";
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 0xF];
    }
    return text;
}

} // namespace

void ProblemReportWriter::Report(const void* data, uint32_t size, std::u16string_view description)
{
    if (!m_name.empty())
        return;
    platform::ReportFile file;
    errno = 0;
    if (!file.Create(ReportPath(m_folder, u"ombrix.err." + MakeTimestamp() + u".xml"))) {
        m_status = ReportFailureStatus(errno);
        return;
    }

    std::u16string text = u"<problem>\n  <description>";
    for (char16_t unit : platform::EscapeControls(description))
        text += unit <= 0xFF ? unit : u'?';
    text += u"</description>\n  <context>\n    ";
    if (data != nullptr)
        text += Hex(static_cast<const uint8_t*>(data), size);
    text += u"\n  </context>\n</problem>\n";
    errno = 0;
    if (!file.Write(text) || !file.Commit()) {
        m_status = ReportFailureStatus(errno);
        return;
    }
    m_name = file.CommittedPath();
    m_status = 0;
}

} // namespace engine
