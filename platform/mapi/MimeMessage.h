#pragma once
// Builds the MIME text that MAPI32.so hands to sendmail. Every header value
// that comes from a caller is either checked (addresses) or encoded (names,
// the subject, file names), so no caller text can start a header line.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mapi {

enum class RecipientKind { To, Cc, Bcc, From };

struct MailRecipient {
    RecipientKind kind = RecipientKind::To;
    std::string name;    // display name, UTF-8, may be empty
    std::string address; // a checked mailbox, see MailboxAddress
};

struct MailAttachment {
    std::string fileName; // UTF-8, the name the recipient sees
    std::string bytes;
};

struct Mail {
    std::vector<MailRecipient> recipients;
    std::string subject;
    std::string body;
    std::vector<MailAttachment> attachments;
};

// The mailbox of a recipient address: an optional "SMTP:" (any case) is
// removed; the rest must be a plain ASCII local@domain with no blanks,
// controls or characters that end an address in a header.
std::optional<std::string> MailboxAddress(std::string_view address);

// Base64 in lines of 76 characters, each ended by "\n".
std::string EncodeBase64Lines(std::string_view bytes);

// A header value: controls (CR and LF among them) become blanks; text that is
// not plain printable ASCII becomes RFC 2047 encoded words, folded.
std::string EncodeHeaderText(std::string_view text);

// The whole message, lines ended by "\n" as local submission expects.
// `boundary` must not occur in the content; one with "=_" cannot occur in
// base64 text.
std::string BuildMimeMessage(const Mail& mail, std::string_view boundary);

// A fresh boundary of that kind.
std::string MakeBoundary();

} // namespace mapi
