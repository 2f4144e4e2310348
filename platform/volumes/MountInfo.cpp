/*
 * Mountinfo text is split into lines and each line into blank-separated words. Device numbers,
 * root and mount point are taken by position, and type and source from the words after the lone
 * "-". Text fields have their octal escapes decoded, and IsRemoteFileSystem matches a type against
 * a fixed list.
 */
#include "platform/volumes/MountInfo.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

namespace platform::volumes {
namespace {

// Runs of blanks count as one separator, and leading or trailing blanks give no empty words; only
// ' ' splits, since mountinfo escapes blanks and tabs inside fields.
std::vector<std::string_view> Words(std::string_view line)
{
    std::vector<std::string_view> words;
    std::size_t pos = 0;
    while (pos < line.size()) {
        const std::size_t start = line.find_first_not_of(' ', pos);
        if (start == std::string_view::npos)
            break;
        std::size_t end = line.find(' ', start);
        if (end == std::string_view::npos)
            end = line.size();
        words.push_back(line.substr(start, end - start));
        pos = end;
    }
    return words;
}

} // namespace

std::string UnescapeMountField(std::string_view field)
{
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        // A backslash is decoded only when three octal digits follow it, e.g. "\040" gives 0*64 +
        // 4*8 + 0 = 32, a blank; otherwise it is copied as is.
        if (field[i] == '\\' && i + 3 < field.size()) {
            const std::string_view digits = field.substr(i + 1, 3);
            if (digits.size() == 3 &&
                std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '7'; })) {
                out += static_cast<char>(((digits[0] - '0') << 6) | ((digits[1] - '0') << 3) | (digits[2] - '0'));
                i += 3;
                continue;
            }
        }
        out += field[i];
    }
    return out;
}

std::vector<MountRecord> ParseMountInfo(std::string_view text)
{
    // id parent major:minor root mount-point options [optional fields...] - type source super-options
    std::vector<MountRecord> mounts;
    while (!text.empty()) {
        const std::size_t nl = text.find('\n');
        const std::string_view line = text.substr(0, nl);
        text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
        const auto words = Words(line);
        // The optional fields vary in number, so type and source are found after the "-" rather
        // than by position; a line needs at least six words before it and two after it.
        const auto dash = std::find(words.begin(), words.end(), std::string_view("-"));
        if (words.size() < 6 || dash == words.end() || std::distance(words.begin(), dash) < 6 ||
            std::distance(dash, words.end()) < 3)
            continue;
        MountRecord m;
        const std::string majmin(words[2]);
        if (std::sscanf(majmin.c_str(), "%u:%u", &m.major, &m.minor) != 2)
            continue;
        m.root = UnescapeMountField(words[3]);
        m.mountPoint = UnescapeMountField(words[4]);
        m.type = UnescapeMountField(dash[1]);
        m.source = UnescapeMountField(dash[2]);
        mounts.push_back(std::move(m));
    }
    return mounts;
}

bool IsRemoteFileSystem(std::string_view type)
{
    static constexpr std::string_view kRemote[] = {"nfs", "nfs4", "cifs", "smb3", "smbfs", "fuse.sshfs", "sshfs", "9p"};
    return std::find(std::begin(kRemote), std::end(kRemote), type) != std::end(kRemote);
}

} // namespace platform::volumes
