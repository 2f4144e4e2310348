#pragma once
// For tests of the mail path: a sendmail stand-in that records what it is
// given, and a reader that takes a MIME message apart again.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mapi::testing {

struct MimePart {
    std::multimap<std::string, std::string> headers; // lower-case name -> unfolded value
    std::string body;

    std::string Header(const std::string& name) const; // first value, or empty
};

struct ParsedMail {
    MimePart top;
    std::vector<MimePart> parts; // of a multipart message
};

std::optional<ParsedMail> ParseMail(std::string_view text);
std::optional<std::string> DecodeBase64(std::string_view text);
// Decodes RFC 2047 "B" words (whitespace between two words is dropped).
std::string DecodeHeader(std::string_view value);
// A parameter of a header value (`name="x"` or `name*=UTF-8''x`), decoded.
std::string HeaderParameter(std::string_view value, std::string_view name);

// A folder of its own, put first on PATH, holding a "sendmail" script that
// writes its arguments and its standard input to files and exits with the
// status given. Restores PATH when destroyed.
class RecordingSendmail {
public:
    explicit RecordingSendmail(int exitStatus = 0);
    ~RecordingSendmail();
    RecordingSendmail(const RecordingSendmail&) = delete;
    RecordingSendmail& operator=(const RecordingSendmail&) = delete;

    // A PATH with no sendmail on it (the recorder's folder alone, emptied).
    void Remove();
    std::string Arguments() const;  // one per line
    std::string Message() const;    // what came on standard input
    bool WasRun() const;
    const std::filesystem::path& Folder() const { return m_folder; }

private:
    std::filesystem::path m_folder;
    std::string m_savedPath;
};

// True when a sendmail outside PATH would still be found on this machine.
bool SystemSendmailPresent();

} // namespace mapi::testing
