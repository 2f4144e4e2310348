/*
 * Reports the system version word. It takes the word from an environment variable when that
 * variable holds a valid decimal or 0x-hex number fitting in 32 bits, and otherwise uses the
 * built-in default.
 */
#include "platform/Version.h"

#include "platform/TestSeams.h"

#include <cstdlib>
#include <optional>
#include <string_view>

namespace platform {
namespace {

constexpr uint32_t kVersionWord = 0x0006; // 6.0

// Accepts only digits, with no sign or spaces; "0x" alone fails, since the hex prefix needs a
// digit after it. The 64-bit accumulator is checked after each digit, so "0x105" gives 261 while
// "4294967296" gives nothing.
std::optional<uint32_t> ParseWord(std::string_view text)
{
    unsigned base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    if (text.empty())
        return std::nullopt;
    uint64_t value = 0;
    for (char ch : text) {
        unsigned digit;
        if (ch >= '0' && ch <= '9')
            digit = static_cast<unsigned>(ch - '0');
        else if (base == 16 && ch >= 'a' && ch <= 'f')
            digit = static_cast<unsigned>(ch - 'a' + 10);
        else if (base == 16 && ch >= 'A' && ch <= 'F')
            digit = static_cast<unsigned>(ch - 'A' + 10);
        else
            return std::nullopt;
        value = value * base + digit;
        if (value > UINT32_MAX)
            return std::nullopt;
    }
    return static_cast<uint32_t>(value);
}

} // namespace

uint32_t GetVersionWord()
{
    const char* text = std::getenv(seams::kVersionWord);
    if (text == nullptr)
        return kVersionWord;
    // The variable is read again on every call, so a change takes effect at once; an unparsable
    // value falls back to the default without any message.
    return ParseWord(text).value_or(kVersionWord);
}

} // namespace platform
