/*
 * Builds a one-off XML problem report holding the description, escaped, with every unit above one
 * byte written as a hexadecimal character reference, and the data as lowercase hex. Report writes
 * at most once per writer: after a committed path is stored in m_name, later calls return at once.
 * A failed create, write or commit leaves m_name empty and records the status, so the next call
 * tries again.
 */
#include "ProblemReportWriter.h"

#include <cerrno>

#include "ReportPath.h"
#include "common/MakeTimestamp.h"
#include "platform/ControlText.h"
#include "platform/Format.h"
#include "platform/ReportFile.h"

namespace engine {

namespace {

constexpr size_t kBytesPerLine = 32;

std::u16string Hex(const uint8_t* bytes, size_t size)
{
    static constexpr char16_t kDigits[] = u"0123456789abcdef";
    std::u16string text;
    // Each line break adds five units, and size / 32 is never below the number of breaks, so the
    // reserve is never short.
    text.reserve(size * 2 + size / kBytesPerLine * 5);
    for (size_t i = 0; i < size; ++i) {
        // From the 33rd byte on, each group of 32 starts on a new line indented four spaces: 40
        // bytes give 64 digits, one break, then 16 digits.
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
    // Cleared so that a failure which sets no errno maps to the invalid-data status.
    errno = 0;
    if (!file.Create(ReportPath(m_folder, u"ombrix.err." + MakeTimestamp() + u".xml"))) {
        m_status = ReportFailureStatus(errno);
        return;
    }

    std::u16string text = u"<problem>\n  <description>";
    // A character beyond one byte goes in as an XML character reference: the
    // file keeps one byte per unit and the text stays whole.
    const std::u16string escaped = platform::EscapeControls(description);
    for (std::size_t i = 0; i < escaped.size(); ++i) {
        char32_t c = escaped[i];
        if (c <= 0xFF) {
            text += static_cast<char16_t>(c);
            continue;
        }
        // A high surrogate followed by a low one makes one code point, and the index moves past
        // the low half: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < escaped.size() && escaped[i + 1] >= 0xDC00 && escaped[i + 1] <= 0xDFFF)
            c = 0x10000 + ((c - 0xD800) << 10) + (escaped[++i] - 0xDC00);
        else if (c >= 0xD800 && c <= 0xDFFF)
            c = 0xFFFD; // half a pair: no character of its own
        text += platform::Format(u"&#x%X;", static_cast<unsigned>(c));
    }
    text += u"</description>\n  <context>\n    ";
    if (data != nullptr)
        text += Hex(static_cast<const uint8_t*>(data), size);
    text += u"\n  </context>\n</problem>\n";
    errno = 0;
    if (!file.Write(text) || !file.Commit()) {
        m_status = ReportFailureStatus(errno);
        return;
    }
    // Only a committed report sets the name, and that blocks every later report.
    m_name = file.CommittedPath();
    m_status = 0;
}

} // namespace engine
