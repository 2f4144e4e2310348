#pragma once
#include "platform/Export.h"
#include <string>
#include <string_view>
#include <sys/types.h>

namespace platform {

// A file that shows under its name only once it is complete, and never in
// place of a file that is already there: report folders may be writable by
// others, and a name planted there (a link to a file of ours, say) must not
// make us write anything but a file we made. The file is made nameless in its
// folder (O_TMPFILE) or, where the file system has no such files or the
// writer must open it by name, under a temporary name of ours
// (".velk-tmp-<pid>-<random>", O_EXCL|O_NOFOLLOW); Link names it: linkat, a
// rename that replaces nothing, or where neither exists (FAT through FUSE) a
// rename over an empty placeholder made with O_EXCL.
class VELK_API NewFile {
public:
    NewFile() = default;
    ~NewFile(); // a file never linked goes with it
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;

    // A file meant for `path`, made in the folder of `path` with `mode` (less
    // the umask). `named`: always under a temporary name. False, with errno
    // set, when no file could be made.
    bool Open(const std::string& path, mode_t mode, bool named = false);
    bool IsOpen() const noexcept { return m_fd >= 0; }
    int Descriptor() const noexcept { return m_fd; }
    // The temporary name of the file, or empty when it has none.
    const std::string& TemporaryName() const noexcept { return m_temporary; }

    // Writes the file to the disk and gives it the path given to Open, or,
    // when that name is taken by anything (a file, a link, a folder), the
    // first free one of "name-1.ext", "name-2.ext", ...; `*linked` gets the
    // name given. False, with errno set, when that fails: the file then has no
    // name at all. The descriptor stays open until Close.
    bool Link(std::string* linked);
    // Closes the file; one never linked is gone.
    void Close() noexcept;

private:
    int m_fd = -1;
    std::string m_path;
    std::string m_temporary;
    bool m_linked = false;
};

// `path` with "-n" before its extension (the last dot of its last component,
// unless that dot starts the name): "a/s.C-1.txt" for ("a/s.C.txt", 1).
VELK_API std::string NumberedName(const std::string& path, unsigned number);

// Removes the temporary files of ours in `folder` that a process killed while
// writing left behind: the regular files of this user named like our
// temporaries or write-test probes whose process is gone (its pid is not
// running, or runs a process younger than the file). Files of others, links
// and live processes' files stay. Errors are ignored: a file left is only a file.
VELK_API void SweepStaleTemporaries(const std::string& folder);

// The name prefix of a folder's write-test probe: a NewFile that is removed at once.
inline constexpr char kWriteTestPrefix[] = ".velk-write-test-";

// Makes a probe file in `folder` and removes it again: true when the folder
// takes new files; false with errno set otherwise.
VELK_API bool FolderTakesNewFiles(const std::string& folder);

// The one writer of report files: each UTF-16 unit becomes the byte of the same
// value, each "\n" becomes "\r\n". A unit above 0xFF is an error. The file is
// written as a NewFile: nothing shows under its name until Commit, and an
// existing file of that name is never touched.
class VELK_API ReportFile {
public:
    ReportFile() = default;
    ~ReportFile() = default; // a file never committed is dropped
    ReportFile(const ReportFile&) = delete;
    ReportFile& operator=(const ReportFile&) = delete;

    bool Create(const std::u16string& path); // false: not created (errno set)
    bool IsOpen() const noexcept { return m_file.IsOpen(); }
    // False on a unit above 0xFF (nothing of `text` is written then, errno is
    // left alone) or an I/O error (errno set; every later call fails too).
    bool Write(std::u16string_view text);
    bool Flush();
    // Writes what is left and names the file (see NewFile::Link); false, with
    // errno set, when any write of the file failed: then no file is left.
    // Closes the file either way.
    bool Commit();
    // Closes the file without naming it: nothing is left.
    void Discard() noexcept;
    // The name Commit gave the file (the path of Create, or a numbered one);
    // empty before.
    const std::u16string& CommittedPath() const noexcept { return m_committed; }

private:
    bool WriteOut();

    NewFile m_file;
    std::string m_buffer;
    int m_error = 0;
    std::u16string m_committed;
};

} // namespace platform
