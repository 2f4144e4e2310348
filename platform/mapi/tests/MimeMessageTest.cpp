/*
 * Checks the message builder's pieces against the independent reader in MailTestSupport. The
 * pieces are base64 body lines, the mailbox check on recipient addresses, header text encoding,
 * and a whole multipart message parsed back. Each test encodes with the production functions and
 * decodes with the reader's own DecodeBase64, DecodeHeader or ParseMail. Agreement therefore shows
 * the output is readable by a separate parser, not only by the code that wrote it.
 */
#include "platform/mapi/MimeMessage.h"
#include "platform/mapi/tests/MailTestSupport.h"

#include <gtest/gtest.h>

namespace mapi {
namespace {

using testing::DecodeBase64;
using testing::DecodeHeader;

TEST(MimeMessage, Base64KnownValuesAndLines)
{
    // Every nonempty encoding ends in a newline, while empty input gives empty text with no lone
    // newline. One or two leftover bytes give "==" or "=" padding, as "f" and "fo" show. The last
    // case is built with an explicit length of 3 so that its NUL byte is kept.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""}, {"f", "Zg==\n"}, {"fo", "Zm8=\n"}, {"foo", "Zm9v\n"},
        {"foob", "Zm9vYg==\n"}, {"fooba", "Zm9vYmE=\n"}, {"foobar", "Zm9vYmFy\n"},
        {std::string("\0\xff\x80", 3), "AP+A\n"},
    };
    for (const auto& [bytes, text] : cases)
        EXPECT_EQ(EncodeBase64Lines(bytes), text) << bytes;

    std::string all;
    // 1000 bytes give 334 groups of four, or 1336 base64 characters, which cannot fit on one
    // 76-character line, so the encoder must break lines.
    for (int i = 0; i < 1000; ++i)
        all += static_cast<char>(i * 7);
    std::string lines = EncodeBase64Lines(all);
    // Every line, the last one included, must end in '\n'; a missing newline makes find return
    // npos and stops the loop through ASSERT_NE.
    for (std::size_t start = 0; start < lines.size();) {
        std::size_t eol = lines.find('\n', start);
        ASSERT_NE(eol, std::string::npos);
        // eol - start leaves out the newline itself, so 76 is the limit on visible characters.
        EXPECT_LE(eol - start, 76u);
        start = eol + 1;
    }
    EXPECT_EQ(DecodeBase64(lines), all);
}

TEST(MimeMessage, MailboxAddresses)
{
    // A null expected value means the address must be rejected. The "SMTP:" prefix is accepted in
    // either case and then stripped. An empty local part or domain, a second '@', whitespace, CR
    // or LF, an angle bracket, a comma and non-ASCII bytes are all refused.
    const std::pair<const char*, const char*> cases[] = {
        {"SMTP:support@example.invalid", "support@example.invalid"},
        {"smtp:support@example.invalid", "support@example.invalid"},
        {"support@example.invalid", "support@example.invalid"},
        {"first.last+tag@sub.example.invalid", "first.last+tag@sub.example.invalid"},
        {"", nullptr},
        {"SMTP:", nullptr},
        {"no-at-sign", nullptr},
        {"@example.invalid", nullptr},
        {"a@", nullptr},
        {"a@b@c", nullptr},
        {"a@example.invalid\nBcc: victim@example.invalid", nullptr},
        {"a@example.invalid\r", nullptr},
        {"a b@example.invalid", nullptr},
        {"a@example.invalid>, c@d", nullptr},
        {"\xc3\xa9@example.invalid", nullptr},
    };
    for (const auto& [address, mailbox] : cases) {
        // value_or turns an unexpected rejection into a readable mismatch instead of a
        // bad_optional_access exception.
        std::optional<std::string> got = MailboxAddress(address);
        if (mailbox == nullptr)
            EXPECT_FALSE(got) << address;
        else
            EXPECT_EQ(got.value_or("<none>"), mailbox) << address;
    }
}

TEST(MimeMessage, HeaderTextCannotStartALine)
{
    EXPECT_EQ(EncodeHeaderText("VelkLevel2 debug log"), "VelkLevel2 debug log");
    // CR and LF each become one space, which is why there are two spaces before "Bcc", and no new
    // header line can begin.
    EXPECT_EQ(EncodeHeaderText("log\r\nBcc: victim@example.invalid"), "log  Bcc: victim@example.invalid");

    // Non-ASCII text: folded encoded words of at most 75 characters that
    // decode to the text, with no UTF-8 sequence split between words.
    std::string text = "Prot\xc3\xb3kol ";
    for (int i = 0; i < 20; ++i)
        text += "\xe2\x82\xac\xc3\xa9x";
    text += "\n";
    std::string encoded = EncodeHeaderText(text);
    std::size_t start = 0;
    while (start < encoded.size()) {
        std::size_t eol = encoded.find('\n', start);
        // The last line has no newline, so npos takes the rest of the string.
        std::string line = encoded.substr(start, eol == std::string::npos ? std::string::npos : eol - start);
        if (start > 0) {
            // Continuation lines start with a space, so they fold into the same header.
            EXPECT_EQ(line[0], ' ');
        }
        // The limit of 76 is one folding space plus a word of at most 75 characters.
        EXPECT_LE(line.size(), 76u);
        std::string word = start > 0 ? line.substr(1) : line;
        ASSERT_EQ(word.rfind("=?UTF-8?B?", 0), 0u) << word;
        std::string decoded = DecodeHeader(word);
        // A first byte of the form 10xxxxxx would be a UTF-8 continuation byte, which would mean a
        // character was split across two words.
        EXPECT_NE(static_cast<unsigned char>(decoded[0]) & 0xC0, 0x80u) << "word starts inside a character";
        start = eol == std::string::npos ? encoded.size() : eol + 1;
    }
    std::string expected = text;
    // The trailing newline comes back as a space, because line breaks turn into spaces even inside
    // encoded words.
    expected.back() = ' ';
    // DecodeHeader drops the whitespace between adjacent words, so the folding spaces vanish and
    // the whole header decodes to the text.
    EXPECT_EQ(DecodeHeader(encoded), expected);

    // Text that looks like an encoded word is encoded itself.
    EXPECT_EQ(DecodeHeader(EncodeHeaderText("=?UTF-8?B?QQ==?=")), "=?UTF-8?B?QQ==?=");
}

TEST(MimeMessage, RoundTripsThroughAReader)
{
    Mail mail;
    mail.recipients = {{RecipientKind::To, "Ombrix", "support@example.invalid"},
                       {RecipientKind::Cc, "J\xc3\xb6rg \"X\" <evil>\nBcc: a@b", "cc@example.invalid"},
                       {RecipientKind::From, "", "me@example.invalid"}};
    mail.subject = "VelkLevel2 debug log";
    mail.body = "\n";
    std::string bytes;
    for (int i = 0; i < 3000; ++i)
        bytes += static_cast<char>(i % 256);
    mail.attachments = {{"ombrix.err.20261212171900.xml", bytes}, {"r\xc3\xa9sum\xc3\xa9 \"1\".txt", "x"}};
    const std::string boundary = MakeBoundary();
    // '_' is outside the base64 alphabet, so a boundary holding "=_" cannot match any line of an
    // encoded body.
    ASSERT_NE(boundary.find("=_"), std::string::npos);

    std::string text = BuildMimeMessage(mail, boundary);
    std::optional<testing::ParsedMail> parsed = testing::ParseMail(text);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->top.Header("To"), "Ombrix <support@example.invalid>");
    // The display name is encoded: it decodes with its newline turned into a space, it stays
    // before the bracketed address, and no Bcc header appears.
    EXPECT_EQ(DecodeHeader(parsed->top.Header("Cc")), "J\xc3\xb6rg \"X\" <evil> Bcc: a@b <cc@example.invalid>");
    EXPECT_EQ(parsed->top.headers.count("bcc"), 0u);
    EXPECT_EQ(parsed->top.Header("From"), "me@example.invalid");
    EXPECT_EQ(parsed->top.Header("Subject"), "VelkLevel2 debug log");
    EXPECT_EQ(parsed->top.Header("MIME-Version"), "1.0");
    // The message has three parts: the text body and then the two attachments in the order they
    // were given.
    ASSERT_EQ(parsed->parts.size(), 3u);
    EXPECT_EQ(parsed->parts[0].Header("Content-Type"), "text/plain; charset=UTF-8");
    EXPECT_EQ(DecodeBase64(parsed->parts[0].body), "\n");
    EXPECT_EQ(testing::HeaderParameter(parsed->parts[1].Header("Content-Disposition"), "filename"),
              "ombrix.err.20261212171900.xml");
    EXPECT_EQ(DecodeBase64(parsed->parts[1].body), bytes);
    // The non-ASCII, quoted file name survives the trip through the Content-Disposition parameter
    // and comes back unchanged.
    EXPECT_EQ(testing::HeaderParameter(parsed->parts[2].Header("Content-Disposition"), "filename"),
              "r\xc3\xa9sum\xc3\xa9 \"1\".txt");
    EXPECT_EQ(DecodeBase64(parsed->parts[2].body), "x");
}

} // namespace
} // namespace mapi
