/*
 * Turns the text of a volume-table file into VolumeEntry records. ParseTableFile cuts the text
 * into lines, drops a trailing carriage return, and skips empty lines and lines starting with '#'.
 * It hands every other line to ParseTableLine, which splits it at tabs and checks the eight
 * fields. UnescapeTableField decodes the label and target, and ParseUnsigned checks the numeric
 * fields. A line that fails, or a drive letter seen twice, throws away the whole table.
 */
#include "platform/volumes/TableFile.h"

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <set>

#include "platform/Utf.h"

namespace platform::volumes {
namespace {

std::optional<std::string> UnescapeTableField(std::string_view field)
{
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] != '%') {
            out += field[i];
            continue;
        }
        // A '%' needs two characters after it, at i+1 and i+2. For "ab%0" (size 4, '%' at 2), i+2
        // is 4, so the field is rejected.
        if (i + 2 >= field.size())
            return std::nullopt;
        const std::string_view code = field.substr(i + 1, 2);
        if (code == "09")
            out += '\t';
        else if (code == "0A")
            out += '\n';
        else if (code == "25")
            out += '%';
        else
            return std::nullopt;
        // Steps over the two code characters; the loop's ++i then moves past them.
        i += 2;
    }
    return out;
}

bool ParseUnsigned(std::string_view text, int base, uint64_t* value)
{
    // Twenty characters is the longest 64-bit decimal. Checking the digits first keeps strtoull
    // from accepting signs, spaces or a "0x" prefix.
    if (text.empty() || text.size() > 20)
        return false;
    const std::string s(text);
    const char* digits = base == 16 ? "0123456789abcdefABCDEF" : "0123456789";
    if (s.find_first_not_of(digits) != std::string::npos)
        return false;
    // Cleared so that an ERANGE left by an earlier call does not fail this one.
    errno = 0;
    const unsigned long long v = std::strtoull(s.c_str(), nullptr, base);
    if (errno == ERANGE)
        return false;
    *value = v;
    return true;
}

std::optional<VolumeEntry> ParseTableLine(std::string_view line)
{
    std::vector<std::string_view> f;
    std::size_t start = 0;
    for (;;) {
        const auto tab = line.find('\t', start);
        f.push_back(line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start));
        if (tab == std::string_view::npos)
            break;
        start = tab + 1;
    }
    // A trailing tab makes a ninth, empty field, so that line is rejected.
    if (f.size() != 8 || f[0].size() != 1 || f[0][0] < 'C' || f[0][0] > 'Z')
        return std::nullopt;
    VolumeEntry e;
    e.letter = static_cast<char16_t>(f[0][0]);
    static constexpr struct {
        std::string_view word;
        unsigned type;
    } kTypes[] = {{"removable", drive_type::kRemovable}, {"fixed", drive_type::kFixed},
                  {"remote", drive_type::kRemote},       {"cdrom", drive_type::kCdrom},
                  {"ramdisk", drive_type::kRamdisk}};
    bool typed = false;
    for (const auto& t : kTypes)
        if (f[1] == t.word) {
            e.type = t.type;
            typed = true;
        }
    uint64_t number = 0;
    if (!typed) {
        // A numeric type is accepted only from 0 to 6.
        if (!ParseUnsigned(f[1], 10, &number) || number > 6)
            return std::nullopt;
        e.type = static_cast<unsigned>(number);
    }
    const auto label = UnescapeTableField(f[3]);
    const auto target = UnescapeTableField(f[7]);
    if (!label || !target || f[2].empty())
        return std::nullopt;
    e.hasInformation = f[2] != "-";
    if (e.hasInformation)
        e.fileSystemName = ToUtf16(f[2]);
    e.label = ToUtf16(*label);
    // The serial is hexadecimal and must fit in 32 bits.
    if (!ParseUnsigned(f[4], 16, &number) || number > 0xFFFFFFFFull)
        return std::nullopt;
    e.serial = static_cast<uint32_t>(number);
    e.hasFixedSpace = true;
    // Both space fields must be "-" or neither; "-" in only one of them rejects the line.
    if (f[5] == "-" || f[6] == "-") {
        if (f[5] != f[6])
            return std::nullopt;
        e.spaceKnown = false;
    } else {
        if (!ParseUnsigned(f[5], 10, &e.totalBytes) || !ParseUnsigned(f[6], 10, &e.freeBytes))
            return std::nullopt;
        e.spaceKnown = true;
    }
    e.target = *target;
    // For example, letter D gives the key "table:D".
    e.key = "table:" + std::string(1, static_cast<char>(e.letter));
    return e;
}

} // namespace

std::vector<VolumeEntry> ParseTableFile(std::string_view text, std::string* error)
{
    std::vector<VolumeEntry> table;
    std::set<char16_t> letters;
    int lineNo = 0;
    while (!text.empty()) {
        const std::size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
        // Counts every line, including skipped ones, so the error names the real line of the file.
        ++lineNo;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.empty() || line[0] == '#')
            continue;
        auto e = ParseTableLine(line);
        // insert fails on a letter already seen, which rejects a duplicate drive.
        if (!e || !letters.insert(e->letter).second) {
            if (error)
                *error = "line " + std::to_string(lineNo) + " does not parse";
            return {};
        }
        table.push_back(std::move(*e));
    }
    return table;
}

} // namespace platform::volumes
