/*
 * Turns a Mail into the multipart MIME text handed to sendmail, and holds the helpers that make
 * caller text fit for header lines. BuildMimeMessage writes the address headers through
 * AddressHeader and the subject through EncodeHeaderText. It then writes a base64 text/plain part
 * and one base64 application/octet-stream part per attachment, each opened by the boundary, and
 * closes the whole with the boundary followed by "--". Display names, the subject and file names
 * first have their controls turned into blanks, then fall back to RFC 2047 encoded words or RFC
 * 2231 percent form when they are not plain. Addresses only enter a Mail through MailboxAddress.
 */
#include "platform/mapi/MimeMessage.h"

#include <cstdio>
#include <random>

namespace mapi {
namespace {

// Indexed by a 6-bit value, 0 to 63.
constexpr char kBase64Digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Each 3 input bytes become 4 digits, and a tail of 1 or 2 bytes is padded with "=": "M" gives
// "TQ==", "Ma" gives "TWE=", "Man" gives "TWFu". The reserve rounds up to whole groups, so 4 bytes
// reserve (6/3)*4 = 8.
std::string EncodeBase64(std::string_view bytes)
{
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        uint32_t v = (static_cast<uint8_t>(bytes[i]) << 16) | (static_cast<uint8_t>(bytes[i + 1]) << 8)
            | static_cast<uint8_t>(bytes[i + 2]);
        out += kBase64Digits[(v >> 18) & 63];
        out += kBase64Digits[(v >> 12) & 63];
        out += kBase64Digits[(v >> 6) & 63];
        out += kBase64Digits[v & 63];
    }
    if (std::size_t rest = bytes.size() - i; rest > 0) {
        uint32_t v = static_cast<uint8_t>(bytes[i]) << 16;
        if (rest == 2)
            v |= static_cast<uint8_t>(bytes[i + 1]) << 8;
        out += kBase64Digits[(v >> 18) & 63];
        out += kBase64Digits[(v >> 12) & 63];
        out += rest == 2 ? kBase64Digits[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// Bytes of 0x80 and above fail whichever way char is signed, so any UTF-8 text counts as not
// plain.
bool IsPrintableAscii(char c) { return c >= 0x20 && c < 0x7F; }

// Characters a display name may carry unquoted in an address header.
bool IsPhraseChar(char c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ')
        return true;
    // '.', ',' and '"' are missing, so a name such as "J. Smith" is sent as encoded words rather
    // than quoted.
    return std::string_view("!#$%&'*+-/=?^_`{|}~").find(c) != std::string_view::npos;
}

// Characters a file name may carry in a quoted parameter without escaping.
bool IsPlainFileNameChar(char c) { return IsPrintableAscii(c) && c != '"' && c != '\\' && c != '%'; }

// Only bytes below 0x20 and DEL change; bytes of 0x80 and above are kept, so UTF-8 survives.
std::string WithoutControls(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = ' ';
    return out;
}

// RFC 2047 "B" words of at most 75 characters, never splitting a UTF-8
// sequence, joined by folding whitespace.
std::string EncodedWords(std::string_view text)
{
    // 45 bytes give 60 base64 digits, and "=?UTF-8?B?" plus "?=" add 12, for 72 characters.
    constexpr std::size_t kMaxBytes = 45; // 60 base64 characters + 12 of framing
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t end = std::min(text.size(), i + kMaxBytes);
        // Moves the cut back off continuation bytes (10xxxxxx) so it lands on a lead byte. For
        // example, with 44 ASCII bytes and then a 2-byte character, text[45] is a continuation
        // byte, so end becomes 44 and the character starts the next word. The end > i + 1 test
        // keeps at least one byte per word, so the loop always advances.
        while (end < text.size() && end > i + 1 && (static_cast<uint8_t>(text[end]) & 0xC0) == 0x80)
            --end;
        // A newline and a blank continue the same header on a folded line.
        if (!out.empty())
            out += "\n ";
        out += "=?UTF-8?B?" + EncodeBase64(text.substr(i, end - i)) + "?=";
        i = end;
    }
    return out;
}

// Everything but letters, digits, '.', '-' and '_' becomes %XX in upper-case hex: a blank becomes
// "%20", and the UTF-8 bytes C3 A9 become "%C3%A9".
std::string Percent(std::string_view text)
{
    std::string out;
    for (char c : text) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-'
            || c == '_') {
            out += c;
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", static_cast<uint8_t>(c));
            out += hex;
        }
    }
    return out;
}

// The file name parameter: quoted when plain, else in RFC 2231 form.
std::string FileNameParameter(const char* key, std::string_view name)
{
    std::string clean = WithoutControls(name);
    // An empty name, or one over 200 bytes, takes the extended form; an empty name yields
    // key*=UTF-8'' with nothing after it.
    bool plain = !clean.empty() && clean.size() <= 200;
    for (char c : clean)
        plain = plain && IsPlainFileNameChar(c);
    if (plain)
        return std::string(key) + "=\"" + clean + "\"";
    return std::string(key) + "*=UTF-8''" + Percent(clean);
}

std::string AddressHeader(const char* field, const std::vector<MailRecipient>& recipients, RecipientKind kind)
{
    std::string out;
    for (const MailRecipient& r : recipients) {
        if (r.kind != kind)
            continue;
        // The first match opens "Field: " and later ones follow ",\n " on folded lines. A kind
        // with no recipients yields an empty string, so that header is left out entirely.
        out += out.empty() ? std::string(field) + ": " : ",\n ";
        std::string name = WithoutControls(r.name);
        bool plain = true;
        for (char c : name)
            plain = plain && IsPhraseChar(c);
        // With no display name the bare address is written; a name with any non-phrase byte, UTF-8
        // included, becomes encoded words.
        if (name.empty())
            out += r.address;
        else
            out += (plain ? name : EncodedWords(name)) + " <" + r.address + ">";
    }
    return out.empty() ? out : out + "\n";
}

} // namespace

std::optional<std::string> MailboxAddress(std::string_view address)
{
    // The first five bytes are compared after ASCII upper-casing, so "smtp:a@b" and "SMTP:a@b"
    // both give "a@b".
    if (address.size() >= 5) {
        std::string prefix(address.substr(0, 5));
        for (char& c : prefix)
            if (c >= 'a' && c <= 'z')
                c = static_cast<char>(c - 'a' + 'A');
        if (prefix == "SMTP:")
            address.remove_prefix(5);
    }
    // The length limit applies after the prefix is removed.
    if (address.empty() || address.size() > 254)
        return std::nullopt;
    std::size_t at = address.find('@');
    // Exactly one '@', with at least one byte before it and one after it.
    if (at == 0 || at == std::string_view::npos || at + 1 == address.size() || address.find('@', at + 1) != std::string_view::npos)
        return std::nullopt;
    // Rejects non-ASCII, blanks, controls and the bytes that delimit or quote an address in a
    // header.
    for (char c : address)
        if (!IsPrintableAscii(c) || c == ' ' || std::string_view("<>()[],;:\\\"").find(c) != std::string_view::npos)
            return std::nullopt;
    return std::string(address);
}

std::string EncodeBase64Lines(std::string_view bytes)
{
    std::string flat = EncodeBase64(bytes);
    std::string out;
    // One '\n' per started 76-digit line. Empty input yields an empty string with no newline, so
    // an empty body leaves its part's content empty.
    out.reserve(flat.size() + flat.size() / 76 + 1);
    for (std::size_t i = 0; i < flat.size(); i += 76) {
        out.append(flat, i, 76);
        out += '\n';
    }
    return out;
}

std::string EncodeHeaderText(std::string_view text)
{
    std::string clean = WithoutControls(text);
    // Text over 900 bytes, or containing "=?", which a reader could take for the start of an
    // encoded word, is encoded even when it is ASCII.
    bool plain = clean.size() <= 900 && clean.find("=?") == std::string::npos;
    for (char c : clean)
        plain = plain && IsPrintableAscii(c);
    return plain ? clean : EncodedWords(clean);
}

std::string BuildMimeMessage(const Mail& mail, std::string_view boundary)
{
    const std::string b(boundary);
    std::string out;
    out += AddressHeader("From", mail.recipients, RecipientKind::From);
    out += AddressHeader("To", mail.recipients, RecipientKind::To);
    out += AddressHeader("Cc", mail.recipients, RecipientKind::Cc);
    out += AddressHeader("Bcc", mail.recipients, RecipientKind::Bcc);
    out += "Subject: " + EncodeHeaderText(mail.subject) + "\n";
    out += "MIME-Version: 1.0\n";
    out += "Content-Type: multipart/mixed; boundary=\"" + b + "\"\n";
    // A preamble before the first delimiter, which MIME readers skip.
    out += "\nThis is a message in MIME format.\n";
    out += "\n--" + b + "\n";
    out += "Content-Type: text/plain; charset=UTF-8\n";
    out += "Content-Transfer-Encoding: base64\n\n";
    out += EncodeBase64Lines(mail.body);
    for (const MailAttachment& a : mail.attachments) {
        out += "\n--" + b + "\n";
        out += "Content-Type: application/octet-stream; " + FileNameParameter("name", a.fileName) + "\n";
        out += "Content-Disposition: attachment; " + FileNameParameter("filename", a.fileName) + "\n";
        out += "Content-Transfer-Encoding: base64\n\n";
        out += EncodeBase64Lines(a.bytes);
    }
    // The trailing "--" marks the closing delimiter.
    out += "\n--" + b + "--\n";
    return out;
}

std::string MakeBoundary()
{
    std::random_device random;
    char text[48];
    // Two random 32-bit values become 16 hex digits. If std::random_device throws, the exception
    // reaches Guarded in MapiExports.cpp and is reported as kFailure.
    std::snprintf(text, sizeof text, "=_VelkLevel2_%08x%08x", random(), random());
    return text;
}

} // namespace mapi
