/*
 * Escapes each unsafe UTF-16 unit on its own as a backslash escape with lowercase hex digits.
 * Every other unit, surrogates included, is copied unchanged.
 */
#include "platform/ControlText.h"

namespace platform {

namespace {

// C0, DEL, C1, Arabic letter mark, LRM/RLM, U+2028..U+202E and U+2066..U+2069.
bool Unsafe(char16_t u)
{
    return u < 0x20 || u == 0x7F || (u >= 0x80 && u <= 0x9F) || u == 0x061C || u == 0x200E || u == 0x200F ||
           (u >= 0x2028 && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069);
}

} // namespace

std::u16string EscapeControls(std::u16string_view text, bool keepLineFeeds)
{
    static constexpr char16_t kDigits[] = u"0123456789abcdef";
    std::u16string safe;
    safe.reserve(text.size());
    for (char16_t unit : text) {
        if (!Unsafe(unit) || (keepLineFeeds && unit == u'\n')) {
            safe += unit;
            continue;
        }
        safe += u'\\';
        const int digits = unit < 0x80 ? 2 : 4;
        safe += digits == 2 ? u'x' : u'u';
        // Emits nibbles from the highest down.
        for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
            safe += kDigits[(unit >> shift) & 0xF];
    }
    return safe;
}

} // namespace platform
