/*
 * Turns the script text described in Script.h into a Script, and cuts a bounded prefix down to its
 * header for callers that read only that far. ParseScript reads line by line, splits each
 * directive on tabs, checks its numbers and extent lists with the helpers above it, and stops at
 * the first bad line, recording that line's number in the error. LooksLikeScript checks only the
 * leading word, so a text can pass it and still fail to parse.
 */
#include "Script.h"

#include <cerrno>
#include <cstdlib>

#include "platform/Utf.h"

namespace scripted {
namespace {

// Splits at every tab and keeps empty fields, so the result is never empty: "a\t\tb" gives "a", ""
// and "b", and a trailing tab adds an empty last field.
std::vector<std::string> SplitTabs(const std::string& line)
{
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (;;) {
        const std::size_t tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos)
            return fields;
        start = tab + 1;
    }
}

bool ParseInt(const std::string& text, int base, int64_t min, int64_t max, int64_t* value)
{
    // The 20-character cap still admits the longest int64 text, "-9223372036854775808".
    if (text.empty() || text.size() > 20)
        return false;
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(text.c_str(), &end, base);
    // errno catches values outside long long's range, *end rejects trailing text such as "12x",
    // and min and max apply the caller's range; strtoll still accepts leading blanks, a sign and,
    // in base 16, a "0x" prefix.
    if (errno != 0 || *end != 0 || v < min || v > max)
        return false;
    *value = v;
    return true;
}

bool ParseExtents(const std::string& text, std::vector<ScriptExtent>* extents)
{
    std::size_t pos = 0;
    // Runs of blanks are skipped, so an empty or all-blank list parses as no extents.
    while (pos < text.size()) {
        if (text[pos] == ' ') {
            ++pos;
            continue;
        }
        std::size_t end = text.find(' ', pos);
        if (end == std::string::npos)
            end = text.size();
        const std::string item = text.substr(pos, end - pos);
        // Searching from index 1 keeps a leading sign with the start: "-5+3" gives first -5 and
        // length 3, while "1", with no '+', fails the whole list.
        const std::size_t plus = item.find('+', 1);
        ScriptExtent e;
        if (plus == std::string::npos || !ParseInt(item.substr(0, plus), 10, INT64_MIN, INT64_MAX, &e.first) ||
            !ParseInt(item.substr(plus + 1), 10, INT64_MIN, INT64_MAX, &e.length))
            return false;
        extents->push_back(e);
        pos = end;
    }
    return true;
}

std::u16string WithLineFeeds(const std::string& text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'n') {
            out += '\n';
            ++i;
        } else {
            out += text[i];
        }
    }
    return platform::ToUtf16(out);
}

} // namespace

std::optional<Script> ParseScript(const std::string& text, std::string* error)
{
    Script script;
    bool haveUsed = false;
    std::size_t pos = 0;
    int lineNo = 0;
    // error may be null, as it is when ParseScriptHeader calls; the number recorded is that of the
    // line being read when the check failed.
    const auto fail = [&](const char* why) {
        if (error)
            *error = "line " + std::to_string(lineNo) + ": " + why;
        return std::nullopt;
    };
    while (pos < text.size()) {
        std::size_t nl = text.find('\n', pos);
        if (nl == std::string::npos)
            nl = text.size();
        std::string line = text.substr(pos, nl - pos);
        pos = nl + 1;
        ++lineNo;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // The version line is compared whole, before comments are skipped, so a leading comment or
        // "VelkScript 2" fails here.
        if (lineNo == 1) {
            if (line != "VelkScript 1")
                return fail("not a script volume");
            continue;
        }
        if (line.empty() || line[0] == '#')
            continue;
        // A known word with a field count it does not accept falls through to "unknown directive",
        // as a bare "file" does.
        const auto f = SplitTabs(line);
        const std::string& word = f[0];
        int64_t a = 0, b = 0, c = 0;
        if (word == "label" && f.size() == 2) {
            script.label = platform::ToUtf16(f[1]);
        } else if (word == "serial" && f.size() == 2) {
            // Bounded to 32 bits: "1a2b3c4d" passes, "1FFFFFFFF" fails.
            if (!ParseInt(f[1], 16, 0, 0xFFFFFFFFll, &a))
                return fail("bad serial");
            script.serial = static_cast<uint32_t>(a);
        } else if (word == "bytes" && f.size() == 3) {
            if (!ParseInt(f[1], 10, 0, INT64_MAX, &a) || !ParseInt(f[2], 10, 0, INT64_MAX, &b))
                return fail("bad byte counts");
            script.hasBytes = true;
            script.totalBytes = static_cast<uint64_t>(a);
            script.freeBytes = static_cast<uint64_t>(b);
        } else if (word == "clusters" && f.size() == 4) {
            // The cluster size must lie between 1 and 0xFFFFFFFF to fit its uint32_t field; the
            // counts need only be non-negative.
            if (!ParseInt(f[1], 10, 1, 0xFFFFFFFFll, &a) || !ParseInt(f[2], 10, 0, INT64_MAX, &b) ||
                !ParseInt(f[3], 10, 0, INT64_MAX, &c))
                return fail("bad cluster counts");
            script.clusterSize = static_cast<uint32_t>(a);
            script.totalClusters = b;
            script.clustersInUse = c;
        } else if (word == "details" && f.size() == 2) {
            script.details = WithLineFeeds(f[1]);
        } else if (word == "open-status" && (f.size() == 2 || f.size() == 3)) {
            if (!ParseInt(f[1], 10, 0, INT32_MAX, &a))
                return fail("bad status");
            script.openStatus = static_cast<int>(a);
            if (f.size() == 3)
                script.openCause = platform::ToUtf16(f[2]);
        } else if (word == "file" && (f.size() == 2 || f.size() == 3)) {
            ScriptFile file;
            file.path = platform::ToUtf16(f[1]);
            // "-" gives a file with no extent list at all, unlike a file line with no third field,
            // whose list is empty.
            if (f.size() == 3 && f[2] == "-")
                file.nullList = true;
            else if (f.size() == 3 && !ParseExtents(f[2], &file.extents))
                return fail("bad extent list");
            script.steps.push_back(ScriptStep{ScriptStep::Kind::File, {}, script.files.size()});
            script.files.push_back(std::move(file));
        } else if (word == "log" && f.size() == 2) {
            script.steps.push_back(ScriptStep{ScriptStep::Kind::Note, WithLineFeeds(f[1]), 0});
        } else if (word == "damage" && f.size() == 2) {
            script.steps.push_back(ScriptStep{ScriptStep::Kind::Damage, WithLineFeeds(f[1]), 0});
        } else if (word == "used" && f.size() == 3) {
            if (!ParseInt(f[1], 10, 0, INT64_MAX, &a) || !ParseInt(f[2], 10, 0, INT64_MAX, &b))
                return fail("bad used run");
            script.used.push_back(ScriptExtent{a, b});
            haveUsed = true;
        } else if (word == "unavailable" && f.size() == 2) {
            // "all" overrides any numbered chunk; a number is the first cluster of a chunk that
            // ReadBitmap refuses.
            if (f[1] == "all")
                script.allUnavailable = true;
            else if (ParseInt(f[1], 10, 0, INT64_MAX, &a))
                script.unavailable.push_back(a);
            else
                return fail("bad chunk");
        } else {
            return fail("unknown directive");
        }
    }
    if (lineNo == 0)
        return fail("empty");
    // Without any "used" line, the bitmap runs are every file's extents in file order, negative
    // and empty ones included.
    script.bitmapFromFiles = !haveUsed;
    if (script.bitmapFromFiles)
        for (const auto& file : script.files)
            script.used.insert(script.used.end(), file.extents.begin(), file.extents.end());
    return script;
}

bool LooksLikeScript(std::string_view head) { return head.rfind("VelkScript", 0) == 0; }

Script ParseScriptHeader(std::string head, bool more)
{
    // The header ends at the first file line; a header longer than what was
    // read is cut at its last whole line.
    std::size_t end = head.find("\nfile\t");
    // With no file line in the prefix and more bytes after it, the last line may be cut, so the
    // prefix ends at its last newline; end + 1 keeps that newline.
    if (end == std::string::npos && more)
        end = head.rfind('\n');
    if (end != std::string::npos)
        head.resize(end + 1);
    auto parsed = ParseScript(head, nullptr);
    // A header that fails to parse gives a default Script: no label, and hasBytes false.
    return parsed ? std::move(*parsed) : Script{};
}

} // namespace scripted
