/*
 * Test helpers for the mail code: a small MIME reader and a fake sendmail. ParseMail splits a
 * message into its top-level headers and, when the Content-Type has a boundary parameter, into the
 * parts between delimiters. DecodeHeader, DecodeBase64 and HeaderParameter undo the encodings
 * MimeMessage.cpp writes. RecordingSendmail writes a shell script named sendmail into a fresh
 * folder and puts that folder first on PATH, so a lookup through PATH finds the script. The script
 * records its arguments and standard input in files the test reads back; the destructor restores
 * PATH and removes the folder.
 */
#include "platform/mapi/tests/MailTestSupport.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace mapi::testing {
namespace {

// Only ASCII letters change; header names are stored and looked up through this, so lookups ignore
// case.
std::string Lower(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// Strips blanks and tabs at both ends; a value of only blanks gives an empty string.
std::string Trim(std::string_view text)
{
    std::size_t begin = text.find_first_not_of(" \t");
    std::size_t end = text.find_last_not_of(" \t");
    return begin == std::string_view::npos ? std::string() : std::string(text.substr(begin, end - begin + 1));
}

// Headers up to the first empty line; the rest is the body.
MimePart ParsePart(std::string_view text)
{
    MimePart part;
    std::string name, value;
    // Stores the header being built, with its name lowered and its value trimmed, before the next
    // one starts; it runs once more after the loop for the last header.
    auto flush = [&] {
        if (!name.empty())
            part.headers.emplace(Lower(name), Trim(value));
        name.clear();
        value.clear();
    };
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t eol = text.find('\n', pos);
        if (eol == std::string_view::npos)
            eol = text.size();
        std::string_view line = text.substr(pos, eol - pos);
        pos = eol + 1;
        if (line.empty())
            break;
        // A folded line is appended with its leading blank, so folded encoded words keep a blank
        // between them, which DecodeHeader then drops.
        if (line[0] == ' ' || line[0] == '\t') {
            value += std::string(line);
            continue;
        }
        flush();
        std::size_t colon = line.find(':');
        // Caught in ParseMail, which turns it into nullopt.
        if (colon == std::string_view::npos)
            throw std::runtime_error("header line without a colon: " + std::string(line));
        name = std::string(line.substr(0, colon));
        value = std::string(line.substr(colon + 1));
    }
    flush();
    // With no empty line, or nothing after it, the body is empty.
    part.body = pos < text.size() ? std::string(text.substr(pos)) : std::string();
    return part;
}

std::string ReadFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

} // namespace

std::string MimePart::Header(const std::string& name) const
{
    auto it = headers.find(Lower(name));
    return it == headers.end() ? std::string() : it->second;
}

std::optional<ParsedMail> ParseMail(std::string_view text)
{
    try {
        ParsedMail mail;
        mail.top = ParsePart(text);
        std::string boundary = HeaderParameter(mail.top.Header("content-type"), "boundary");
        if (boundary.empty())
            return mail;
        // The delimiter includes the newline before it, so only a boundary at the start of a line
        // matches.
        const std::string delimiter = "\n--" + boundary;
        std::string_view body = mail.top.body;
        std::size_t at = body.find(delimiter);
        while (at != std::string_view::npos) {
            std::size_t start = at + delimiter.size();
            // "--" straight after the boundary marks the closing delimiter, and the parts gathered
            // so far are returned.
            if (body.substr(start, 2) == "--")
                return mail;
            start = body.find('\n', start);
            if (start == std::string_view::npos)
                return std::nullopt;
            ++start;
            std::size_t next = body.find(delimiter, start);
            if (next == std::string_view::npos)
                return std::nullopt; // no closing delimiter
            // The + 1 keeps the newline that ends the part's last line, so a base64 body ends in
            // "\n" just as EncodeBase64Lines wrote it.
            mail.parts.push_back(ParsePart(body.substr(start, next - start + 1)));
            at = next;
        }
        // Reached only when the body holds no delimiter at all.
        return std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Stricter than a general decoder: only CR, LF and blanks are skipped, any other byte outside the
// alphabet fails, no data may follow a '=', and the length must be a whole number of 4-symbol
// groups.
std::optional<std::string> DecodeBase64(std::string_view text)
{
    std::string out;
    uint32_t bits = 0;
    int count = 0;
    int padding = 0;
    for (char c : text) {
        if (c == '\n' || c == '\r' || c == ' ')
            continue;
        int v;
        if (c >= 'A' && c <= 'Z')
            v = c - 'A';
        else if (c >= 'a' && c <= 'z')
            v = c - 'a' + 26;
        else if (c >= '0' && c <= '9')
            v = c - '0' + 52;
        else if (c == '+')
            v = 62;
        else if (c == '/')
            v = 63;
        else if (c == '=') {
            ++padding;
            v = 0;
        } else
            return std::nullopt;
        if (padding > 0 && c != '=')
            return std::nullopt;
        bits = (bits << 6) | static_cast<uint32_t>(v);
        // Each group of 4 symbols holds 24 bits and up to 3 bytes; one '=' drops the last byte and
        // two drop the last two, so "TQ==" gives "M".
        if (++count == 4) {
            out += static_cast<char>((bits >> 16) & 0xFF);
            if (padding < 2)
                out += static_cast<char>((bits >> 8) & 0xFF);
            if (padding < 1)
                out += static_cast<char>(bits & 0xFF);
            bits = 0;
            count = 0;
        }
    }
    // Leftover symbols, or more than two '=', mean malformed input.
    if (count != 0 || padding > 2)
        return std::nullopt;
    return out;
}

// Only UTF-8 "B" words are recognised. Whitespace between two adjacent words is dropped, while
// text before the first word is kept; a word that fails to decode shows as "<bad word>".
std::string DecodeHeader(std::string_view value)
{
    std::string out;
    std::size_t pos = 0;
    bool lastWasWord = false;
    while (pos < value.size()) {
        std::size_t start = value.find("=?UTF-8?B?", pos);
        // The search for "?=" starts after the 10-character prefix, so the "?" inside the prefix
        // cannot end the word.
        std::size_t end = start == std::string_view::npos ? start : value.find("?=", start + 10);
        if (start == std::string_view::npos || end == std::string_view::npos) {
            out += value.substr(pos);
            break;
        }
        std::string between(value.substr(pos, start - pos));
        if (!(lastWasWord && between.find_first_not_of(" \t\r\n") == std::string::npos))
            out += between;
        std::optional<std::string> decoded = DecodeBase64(value.substr(start + 10, end - start - 10));
        out += decoded ? *decoded : std::string("<bad word>");
        lastWasWord = true;
        pos = end + 2;
    }
    return out;
}

// The quoted form is tried first. The extended form is read up to ';' or a blank and
// percent-decoded, so name*=UTF-8''a%20b gives "a b".
std::string HeaderParameter(std::string_view value, std::string_view name)
{
    const std::string plain = std::string(name) + "=\"";
    const std::string extended = std::string(name) + "*=UTF-8''";
    if (std::size_t at = value.find(plain); at != std::string_view::npos) {
        std::size_t start = at + plain.size();
        std::size_t end = value.find('"', start);
        return std::string(value.substr(start, end - start));
    }
    if (std::size_t at = value.find(extended); at != std::string_view::npos) {
        std::string out;
        for (std::size_t i = at + extended.size(); i < value.size() && value[i] != ';' && value[i] != ' '; ++i) {
            if (value[i] == '%' && i + 2 < value.size()) {
                out += static_cast<char>(std::stoi(std::string(value.substr(i + 1, 2)), nullptr, 16));
                i += 2;
            } else {
                out += value[i];
            }
        }
        return out;
    }
    return {};
}

RecordingSendmail::RecordingSendmail(int exitStatus)
{
    // mkdtemp fills in the XXXXXX and creates the folder.
    char pattern[] = "/tmp/velk-sendmail-XXXXXX";
    if (mkdtemp(pattern) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    m_folder = pattern;
    const std::filesystem::path script = m_folder / "sendmail";
    {
        std::ofstream out(script);
        // The script writes each argument on its own line to "arguments", copies its standard
        // input to "message", then exits with the status given, so a test can stand in for a
        // failing sendmail.
        out << "#!/bin/sh\n"
            << "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << (m_folder / "arguments").string() << "'\n"
            << "cat > '" << (m_folder / "message").string() << "'\n"
            << "exit " << exitStatus << "\n";
    }
    // owner_all gives the owner read, write and execute, which the script needs in order to run.
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    const char* path = std::getenv("PATH");
    m_savedPath = path != nullptr ? path : "";
    // Prepended, so a PATH lookup finds the script before any real sendmail; the old value is kept
    // for the destructor.
    setenv("PATH", (m_folder.string() + ":" + m_savedPath).c_str(), 1);
}

RecordingSendmail::~RecordingSendmail()
{
    setenv("PATH", m_savedPath.c_str(), 1);
    std::error_code ignored;
    std::filesystem::remove_all(m_folder, ignored);
}

// Deletes the script and sets PATH to the now-empty folder, so a PATH lookup finds nothing.
// FindSendmail still tries its fixed locations, which SystemSendmailPresent checks.
void RecordingSendmail::Remove()
{
    std::filesystem::remove(m_folder / "sendmail");
    setenv("PATH", m_folder.string().c_str(), 1);
}

std::string RecordingSendmail::Arguments() const { return ReadFile(m_folder / "arguments"); }
std::string RecordingSendmail::Message() const { return ReadFile(m_folder / "message"); }
// The script creates "arguments" as its first step, so the file exists once the script has
// started.
bool RecordingSendmail::WasRun() const { return std::filesystem::exists(m_folder / "arguments"); }

// Checks the same fixed locations as FindSendmail, but tests only whether each is executable, not
// whether it is a regular file.
bool SystemSendmailPresent()
{
    for (const char* candidate : {"/usr/sbin/sendmail", "/usr/lib/sendmail"})
        if (access(candidate, X_OK) == 0)
            return true;
    return false;
}

} // namespace mapi::testing
