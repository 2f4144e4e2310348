#pragma once
// A script volume: a small text file that describes a whole volume, so that
// tests and demonstrations scan it like a real one.
//
// UTF-8, one directive per line, fields separated by tabs; empty lines and
// lines starting with '#' are ignored. The first line is "VelkScript 1".
//   label <text>                         volume label (read by the volume table)
//   serial <hex>                         volume serial (read by the volume table)
//   bytes <total> <free>                 byte counts the volume table reports
//   clusters <size> <total> <in use>     BeginVolume's cluster size and counts
//   details <text>                       GetDetails (a "\n" in it is a line feed)
//   open-status <n> [<cause>]            Open fails with Win32 status n, giving the cause
//   file <path> [<extents>]              one file; extents "first+length", blank-
//                                        separated; "-" hands over no extent list
//   log <text>                           a note to the volume log, sent after the
//                                        files listed before it; not damage
//   damage <text>                        damage met at that point of the walk: sent
//                                        to the volume log, and the walk ends as
//                                        one that found the volume damaged
//   used <first> <length>                clusters in use in the bitmap; without
//                                        any, the files' extents make the bitmap
//   unavailable <first>|all              ReadBitmap has no answer for the chunk
//                                        that starts at <first>, or for any chunk
// Directives are read up to the first "file" line for the volume table's needs.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace scripted {

struct ScriptExtent {
    int64_t first = 0;
    int64_t length = 0;
};

struct ScriptFile {
    std::u16string path;
    bool nullList = false;
    std::vector<ScriptExtent> extents;
};

// A walk step: a file, or a message for the volume log.
struct ScriptStep {
    enum class Kind { File, Note, Damage };
    Kind kind = Kind::File;
    std::u16string text;  // the log message
    std::size_t file = 0; // index into files
};

struct Script {
    std::u16string label;
    uint32_t serial = 0;
    uint32_t clusterSize = 4096;
    int64_t totalClusters = 0;
    int64_t clustersInUse = 0;
    std::u16string details;
    int openStatus = 0;
    std::u16string openCause;
    std::vector<ScriptFile> files;
    std::vector<ScriptStep> steps;
    std::vector<ScriptExtent> used;
    bool bitmapFromFiles = true;
    bool allUnavailable = false;
    std::vector<int64_t> unavailable;
    bool hasBytes = false; // the "bytes" line: what the volume table reports as size and free space
    uint64_t totalBytes = 0;
    uint64_t freeBytes = 0;
};

// How much of a file is read to learn whether it is a script volume and to
// read its header (the lines before the first "file" line): never a whole
// disk image, nor an endless device.
constexpr std::size_t kScriptHeaderBytes = 64 * 1024;

// Whether `head`, the first bytes of a file, start a script volume.
bool LooksLikeScript(std::string_view head);

// The header of a script volume from its first bytes (at most
// kScriptHeaderBytes; `more` when the file goes on past them). A header that
// does not parse gives an empty one.
Script ParseScriptHeader(std::string head, bool more);

// Parses a script; on failure returns nothing and sets *error to the line's
// number and what is wrong with it.
std::optional<Script> ParseScript(const std::string& text, std::string* error);

} // namespace scripted
