/*
 * Turns volume entries into "|"-separated text records and back, and writes or reads the saved
 * history stream. FormatHistoryRecord makes a record and SaveHistory writes the header and
 * records. LoadHistory reads them back, FindHistoryRecord picks a volume's record by drive letter,
 * and ApplyHistoryRecord parses it into the entry. Times go through OLE automation dates,
 * converted by way of the local fields of CalendarTime. Numbers are parsed leniently, so a damaged
 * field becomes 0 or -1 instead of failing the load.
 */
#include "History.h"

#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>

#include "CalendarTime.h"
#include "platform/Format.h"
#include "sidebar/com/Variant.h"

namespace gds {

namespace {

// A record holds a drive letter, two numbers and a web address; anything
// longer than this comes from a damaged stream and is not read.
constexpr int32_t kLongestRecord = 32768;

} // namespace

double CalendarTimeToOleDate(int64_t time)
{
    DateFields local;
    if (!CalendarTimeToLocalFields(time, &local))
        return 0.0;
    com::SYSTEMTIME fields{};
    fields.wYear = static_cast<com::WORD>(local.year);
    fields.wMonth = static_cast<com::WORD>(local.month);
    fields.wDay = static_cast<com::WORD>(local.day);
    fields.wHour = static_cast<com::WORD>(local.hour);
    fields.wMinute = static_cast<com::WORD>(local.minute);
    fields.wSecond = static_cast<com::WORD>(local.second);
    // The casts above wrap a year outside 0..65535, so such a year is caught here and gives 0.0
    // instead of a wrong date.
    if (local.year < 0 || local.year > 0xFFFF)
        return 0.0;
    double date = 0.0;
    return com::SystemTimeToVariantTime(&fields, &date) ? date : 0.0;
}

double UtcNowAsOleDate()
{
    // Read back as UTC, the local time of a calendar time is the UTC of now.
    return CalendarTimeToOleDate(CurrentCalendarTime());
}

namespace {

// The inverse of CalendarTimeToOleDate: OLE date 0.0 is 30 December 1899, and it and any earlier
// date give calendar time 0.
int64_t OleDateToCalendarTime(double date)
{
    com::SYSTEMTIME fields{};
    if (!com::VariantTimeToSystemTime(date, &fields) || fields.wYear <= 1899)
        return 0;
    return LocalFieldsToCalendarTime(
        {fields.wYear, fields.wMonth, fields.wDay, fields.wHour, fields.wMinute, fields.wSecond});
}

// "|"-separated tokens: runs of separators count as one, empty fields vanish.
std::vector<std::u16string> SplitFields(const std::u16string& record)
{
    // For "C||7.3|", the tokens are "C" and "7.3"; a leading or trailing separator adds nothing.
    std::vector<std::u16string> tokens;
    std::size_t i = 0;
    while (i < record.size()) {
        while (i < record.size() && record[i] == u'|')
            ++i;
        const std::size_t start = i;
        while (i < record.size() && record[i] != u'|')
            ++i;
        if (i > start)
            tokens.push_back(record.substr(start, i - start));
    }
    return tokens;
}

// The ASCII number at the start of a text after white space, as the C
// library's text-to-number calls read it: what does not parse counts as 0.
std::string NumberPrefix(const std::u16string& text)
{
    std::size_t i = 0;
    while (i < text.size() && (text[i] == u' ' || (text[i] >= u'\t' && text[i] <= u'\r')))
        ++i;
    std::string ascii;
    // Every ASCII unit up to the first non-ASCII one is kept; from_chars later stops at the first
    // character that cannot continue the number, so "7.3abc" reads as 7.3.
    for (; i < text.size() && text[i] < 0x80; ++i)
        ascii.push_back(static_cast<char>(text[i]));
    return ascii;
}

double ParseDouble(const std::u16string& text)
{
    std::string ascii = NumberPrefix(text);
    const char* first = ascii.data();
    // from_chars rejects a leading '+', which the C library accepts, so it is stepped over.
    if (*first == '+')
        ++first;
    double value = 0.0;
    const auto result = std::from_chars(first, ascii.data() + ascii.size(), value);
    // As with strtod, an overflowing value comes back as an infinity of its sign;
    // ApplyHistoryRecord turns that into level -1.
    if (result.ec == std::errc::result_out_of_range)
        return *first == '-' ? -HUGE_VAL : HUGE_VAL;
    // Empty or non-numeric text, such as "abc", parses as 0.0.
    return result.ec == std::errc{} ? value : 0.0;
}

int32_t ParseLong(const std::u16string& text)
{
    std::string ascii = NumberPrefix(text);
    const char* first = ascii.data();
    if (*first == '+')
        ++first;
    int64_t value = 0;
    const auto result = std::from_chars(first, ascii.data() + ascii.size(), value);
    // The text is read as 64-bit and clamped by its sign, so "3000000000" gives INT32_MAX and
    // "-3000000000" gives INT32_MIN.
    if (result.ec == std::errc::result_out_of_range || value > INT32_MAX || value < INT32_MIN)
        return *first == '-' ? INT32_MIN : INT32_MAX;
    return result.ec == std::errc{} ? static_cast<int32_t>(value) : 0;
}

com::HRESULT WriteAll(com::IStream* stream, const void* data, uint32_t size)
{
    com::ULONG written = 0;
    const com::HRESULT hr = stream->Write(data, size, &written);
    if (hr < 0)
        return hr;
    // A write that reports success but takes fewer bytes counts as a full medium.
    return written == size ? com::S_OK : com::STG_E_MEDIUMFULL;
}

// False unless all `size` bytes came.
bool ReadAll(com::IStream* stream, void* data, uint32_t size, com::HRESULT* failure = nullptr)
{
    com::ULONG read = 0;
    const com::HRESULT hr = stream->Read(data, size, &read);
    if (failure != nullptr)
        *failure = hr < 0 ? hr : com::E_FAIL;
    return hr >= 0 && read == size;
}

com::HRESULT WriteInt32(com::IStream* stream, uint32_t value)
{
    // The byte order is fixed, not the host's: 1808 is written as 10 07 00 00 in hex.
    const uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                              static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
    return WriteAll(stream, bytes, 4);
}

bool ReadInt32(com::IStream* stream, uint32_t* value, com::HRESULT* failure = nullptr)
{
    uint8_t bytes[4];
    if (!ReadAll(stream, bytes, 4, failure))
        return false;
    *value = bytes[0] | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 | uint32_t{bytes[3]} << 24;
    return true;
}

} // namespace

std::u16string FormatHistoryRecord(const VolumeStatus& entry)
{
    // Only the caption's first unit is stored, which is all that FindHistoryRecord matches on. %f
    // gives six decimals, so a level of 7.3 is written as "7.300000".
    const std::u16string letter = entry.caption.substr(0, 1);
    return platform::Format(u"%s|%f|%f|%s|%d", letter.c_str(), entry.level, CalendarTimeToOleDate(entry.time),
                            entry.pageAddress.c_str(), entry.highestUsedPercent);
}

void ApplyHistoryRecord(const std::u16string& record, VolumeStatus* entry)
{
    std::vector<std::u16string> tokens = SplitFields(record);
    // Padding to five fields lets a short record read its missing fields as empty. Since
    // SplitFields drops empty fields, a record with an empty field has every later field moved
    // down one place.
    tokens.resize(5);
    if (!tokens[4].empty())
        entry->highestUsedPercent = ParseLong(tokens[4]);
    entry->pageAddress = tokens[3].empty() ? ProductSiteUrl() : tokens[3];
    double level = ParseDouble(tokens[1]);
    // A damaged record's infinite or undefined level is no level at all.
    if (!std::isfinite(level))
        level = -1.0;
    entry->level = level;
    // Level -1 means no level; the entry's state is then left as it was.
    if (level != -1.0)
        entry->state = VolumeState::Acquired;
    // An absent or unreadable date parses as 0.0 and so becomes calendar time 0.
    entry->time = OleDateToCalendarTime(ParseDouble(tokens[2]));
}

const std::u16string* FindHistoryRecord(const std::vector<std::u16string>& records, const std::u16string& caption)
{
    if (caption.empty())
        return nullptr;
    for (const std::u16string& record : records)
        if (!record.empty() && record[0] == caption[0])
            return &record;
    return nullptr;
}

com::HRESULT SaveHistory(com::IStream* stream, int32_t intervalHours, const std::vector<std::u16string>& records)
{
    com::HRESULT hr = WriteInt32(stream, kHistoryVersion);
    if (hr >= 0)
        hr = WriteInt32(stream, static_cast<uint32_t>(intervalHours));
    if (hr < 0)
        return hr;
    // The header is already complete at this point, so a failure from here on is not returned.
    if (WriteInt32(stream, static_cast<uint32_t>(records.size())) < 0)
        return com::S_OK;
    for (const std::u16string& record : records) {
        std::vector<uint8_t> bytes;
        bytes.reserve(record.size() * 2);
        // Each unit is written low byte first, with no terminator, matching the loader's decoding.
        for (char16_t unit : record) {
            bytes.push_back(static_cast<uint8_t>(unit));
            bytes.push_back(static_cast<uint8_t>(unit >> 8));
        }
        if (WriteInt32(stream, static_cast<uint32_t>(record.size())) < 0 ||
            WriteAll(stream, bytes.data(), static_cast<uint32_t>(bytes.size())) < 0)
            break;
    }
    return com::S_OK;
}

com::HRESULT LoadHistory(com::IStream* stream, LoadedHistory* loaded)
{
    uint32_t version = 0;
    uint32_t interval = 0;
    com::HRESULT failure = com::E_FAIL;
    if (!ReadInt32(stream, &version, &failure))
        return failure;
    // Older and equal versions are read in the current layout; only a newer one is refused.
    if (version > kHistoryVersion)
        return com::E_FAIL;
    if (!ReadInt32(stream, &interval, &failure))
        return failure;
    // No interval at all would rescan every volume back to back.
    loaded->intervalHours = static_cast<int32_t>(interval) > 0 ? static_cast<int32_t>(interval) : kDefaultIntervalHours;
    loaded->records.clear();

    uint32_t count = 0;
    // A missing count, or one of 2^31 or more that reads as negative, leaves no records but still
    // succeeds.
    if (!ReadInt32(stream, &count) || static_cast<int32_t>(count) <= 0)
        return com::S_OK;
    // The records lie end to end: after a bad read or an impossible length
    // there is no telling where the next one starts, so reading stops there.
    for (int32_t i = 0; i < static_cast<int32_t>(count); ++i) {
        uint32_t length = 0;
        if (!ReadInt32(stream, &length))
            break;
        const int32_t units = static_cast<int32_t>(length);
        // The length is read as signed, so 0xFFFFFFFF becomes -1 and stops the reading like an
        // oversized length does.
        if (units < 0 || units > kLongestRecord)
            break;
        std::vector<uint8_t> bytes(static_cast<std::size_t>(units) * 2);
        if (!ReadAll(stream, bytes.data(), static_cast<uint32_t>(bytes.size())))
            break;
        // A record is text: it ends at its first terminator, if it has one.
        std::u16string record;
        for (int32_t k = 0; k < units; ++k) {
            const char16_t unit = static_cast<char16_t>(bytes[2 * k] | bytes[2 * k + 1] << 8);
            if (unit == 0)
                break;
            record.push_back(unit);
        }
        // A zero-length record is kept as an empty string, so the count of records read matches
        // the stream.
        loaded->records.push_back(std::move(record));
    }
    return com::S_OK;
}

} // namespace gds
