#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "platform/ReportFile.h"

namespace engine {

// Records the first problem of a scan in "ombrix.err.<timestamp>.xml" in the
// report folder (empty: the current folder): a description and a hex dump of
// the data that goes with it. The report shows under its name only once it is
// written whole; an existing file of that name stays as it is and the report
// takes the next free numbered name.
class ProblemReportWriter {
public:
    explicit ProblemReportWriter(std::u16string folder = {}) : m_folder(std::move(folder)) {}
    virtual ~ProblemReportWriter() = default;
    ProblemReportWriter(const ProblemReportWriter&) = delete;
    ProblemReportWriter& operator=(const ProblemReportWriter&) = delete;

    // Writes nothing once a report exists. The description is finished text;
    // units the one-byte file cannot hold are written as '?'. A report that
    // cannot be written leaves no file, and a later problem tries again.
    void Report(const void* data, uint32_t size, std::u16string_view description);

    // The written file, in the report folder; empty when none.
    const std::u16string& FileName() const noexcept { return m_name; }
    // 0, or the Win32 status of the failure that left the report unwritten or short.
    int Status() const noexcept { return m_status; }

private:
    std::u16string m_folder;
    std::u16string m_name;
    int m_status = 0;
};

} // namespace engine
