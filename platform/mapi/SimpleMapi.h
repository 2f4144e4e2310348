#pragma once
// The mail interface MAPI32.so exports: a session, one message with its
// recipients and file attachments, sent without a compose window. Texts are
// UTF-8, null-terminated, of any length.
#include <cstdint>

extern "C" {

using MapiSession = std::uintptr_t;
using MapiWindow = std::uintptr_t; // a parent window; unused here

struct MapiRecipient {
    std::uint32_t reserved;
    std::uint32_t recipientClass; // kMapiOriginator, kMapiTo, kMapiCc, kMapiBcc
    const char* name;             // display name, may be null
    const char* address;          // "SMTP:" optional before the mailbox
    std::uint32_t entryIdSize;
    const void* entryId;
};

struct MapiAttachment {
    std::uint32_t reserved;
    std::uint32_t flags;
    std::uint32_t position; // where the file shows in the note; all bits set: nowhere
    const char* pathName;   // the file to attach
    const char* fileName;   // the name the recipient sees; null: last part of pathName
    const void* fileType;
};

struct MapiMessage {
    std::uint32_t reserved;
    const char* subject;
    const char* noteText;
    const char* messageType;
    const char* dateReceived;
    const char* conversationId;
    std::uint32_t flags;
    const MapiRecipient* originator;
    std::uint32_t recipientCount;
    const MapiRecipient* recipients;
    std::uint32_t attachmentCount;
    const MapiAttachment* attachments;
};

using MapiLogonFn = std::uint32_t (*)(MapiWindow parent, const char* profile, const char* password,
                                      std::uint32_t flags, std::uint32_t reserved, MapiSession* session);
using MapiSendMailFn = std::uint32_t (*)(MapiSession session, MapiWindow parent, const MapiMessage* message,
                                         std::uint32_t flags, std::uint32_t reserved);
using MapiLogoffFn = std::uint32_t (*)(MapiSession session, MapiWindow parent, std::uint32_t flags,
                                       std::uint32_t reserved);

} // extern "C"

namespace mapi {

inline constexpr std::uint32_t kMapiOriginator = 0;
inline constexpr std::uint32_t kMapiTo = 1;
inline constexpr std::uint32_t kMapiCc = 2;
inline constexpr std::uint32_t kMapiBcc = 3;

inline constexpr std::uint32_t kLogonUi = 0x1;

// Results: 0 is success.
inline constexpr std::uint32_t kSuccess = 0;
inline constexpr std::uint32_t kFailure = 2;
inline constexpr std::uint32_t kLogonFailure = 3;
inline constexpr std::uint32_t kInsufficientMemory = 5;
inline constexpr std::uint32_t kAttachmentNotFound = 11;
inline constexpr std::uint32_t kAttachmentOpenFailure = 12;
inline constexpr std::uint32_t kUnknownRecipient = 14;
inline constexpr std::uint32_t kInvalidSession = 19;
inline constexpr std::uint32_t kInvalidMessage = 17;
inline constexpr std::uint32_t kInvalidRecipients = 25;

} // namespace mapi
