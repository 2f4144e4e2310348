/*
 * Joins a report name onto its folder, and maps an errno to a Win32 status, with no errno read as
 * invalid data.
 */
#include "ReportPath.h"

#include "platform/Status.h"

namespace engine {

std::u16string ReportPath(const std::u16string& folder, const std::u16string& name)
{
    if (folder.empty() || name.empty() || name[0] == u'/')
        return name;
    // A folder that already ends in a slash gets no second one.
    if (folder.back() == u'/')
        return folder + name;
    return folder + u'/' + name;
}

int ReportFailureStatus(int errnoValue)
{
    return errnoValue != 0 ? platform::StatusFromErrno(errnoValue) : platform::status::kInvalidData;
}

} // namespace engine
