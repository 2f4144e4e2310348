/*
 * Reads the "FileVersion" text from a named section of an ELF binary's file, without loading it.
 * ReadFileVersionText checks the identity bytes, SectionOf walks the section header table of the
 * matching class to find the section by name, and ValueOf picks the value out of its key and value
 * pairs. Every read goes through ReadAt, which bounds it by the file's size.
 */
#include "platform/FileVersion.h"

#include "platform/Utf.h"

#include <cstring>
#include <elf.h>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace platform {
namespace {

constexpr char kSectionName[] = ".velk.fileinfo";
constexpr uint64_t kMaxSectionBytes = 1 << 16;

// Reads exactly `size` bytes at `offset`, or nothing.
std::optional<std::string> ReadAt(std::ifstream& in, uint64_t fileSize, uint64_t offset, uint64_t size)
{
    // Written so that offset plus size is never computed and cannot wrap: with fileSize 100,
    // offset 90 and size 20, the test 20 > 10 rejects the read.
    if (offset > fileSize || size > fileSize - offset)
        return std::nullopt;
    std::string bytes(static_cast<std::size_t>(size), '\0');
    in.seekg(static_cast<std::streamoff>(offset));
    if (!in.read(bytes.data(), static_cast<std::streamsize>(size)))
        return std::nullopt;
    return bytes;
}

// Copies the bytes out instead of casting the pointer, so alignment does not matter; the caller
// must keep offset plus sizeof(T) within bytes.
template <typename T> T Load(const std::string& bytes, std::size_t offset = 0)
{
    T value;
    std::memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
}

// The contents of the named section of an ELF file of one class.
template <typename Ehdr, typename Shdr>
std::optional<std::string> SectionOf(std::ifstream& in, uint64_t fileSize, const std::string& header)
{
    if (header.size() < sizeof(Ehdr))
        return std::nullopt;
    const Ehdr eh = Load<Ehdr>(header);
    // Another entry size means a layout other than Shdr, and an e_shoff of 0 means the file has no
    // section table.
    if (eh.e_shentsize != sizeof(Shdr) || eh.e_shoff == 0)
        return std::nullopt;
    uint64_t count = eh.e_shnum;
    uint64_t namesIndex = eh.e_shstrndx;
    // With extended numbering, e_shnum 0 puts the count in section 0's sh_size, and SHN_XINDEX
    // puts the name section's index in its sh_link.
    if (count == 0 || namesIndex == SHN_XINDEX) {
        // More sections than the header can count: section 0 holds the numbers.
        std::optional<std::string> first = ReadAt(in, fileSize, eh.e_shoff, sizeof(Shdr));
        if (!first)
            return std::nullopt;
        const Shdr zero = Load<Shdr>(*first);
        if (count == 0)
            count = zero.sh_size;
        if (namesIndex == SHN_XINDEX)
            namesIndex = zero.sh_link;
    }
    // Capping count at fileSize / sizeof(Shdr) keeps count * sizeof(Shdr) from overflowing, and
    // namesIndex < count keeps the Load below inside the table.
    if (count == 0 || namesIndex >= count || count > fileSize / sizeof(Shdr))
        return std::nullopt;
    std::optional<std::string> table = ReadAt(in, fileSize, eh.e_shoff, count * sizeof(Shdr));
    if (!table)
        return std::nullopt;
    const Shdr names = Load<Shdr>(*table, namesIndex * sizeof(Shdr));
    std::optional<std::string> nameBytes = ReadAt(in, fileSize, names.sh_offset, names.sh_size);
    if (!nameBytes)
        return std::nullopt;
    for (uint64_t i = 0; i < count; ++i) {
        const Shdr section = Load<Shdr>(*table, i * sizeof(Shdr));
        if (section.sh_name >= nameBytes->size() || section.sh_type == SHT_NOBITS)
            continue;
        std::string_view name(nameBytes->data() + section.sh_name, nameBytes->size() - section.sh_name);
        // If the last name has no terminator, find gives npos and substr takes the rest of the
        // bytes.
        if (name.substr(0, name.find('\0')) != kSectionName)
            continue;
        if (section.sh_size > kMaxSectionBytes)
            return std::nullopt;
        return ReadAt(in, fileSize, section.sh_offset, section.sh_size);
    }
    return std::nullopt;
}

// The section holds pairs of null-terminated key and value texts.
std::string ValueOf(const std::string& section, std::string_view key)
{
    std::size_t pos = 0;
    while (pos < section.size()) {
        // For "FileVersion\03, 13, 0, 0\0", keyEnd is 11 and valueEnd is 23, giving "3, 13, 0, 0".
        // An empty key, such as zero padding, ends the scan with an empty result.
        std::size_t keyEnd = section.find('\0', pos);
        if (keyEnd == std::string::npos || keyEnd == pos)
            return {};
        std::size_t valueEnd = section.find('\0', keyEnd + 1);
        if (valueEnd == std::string::npos)
            return {};
        if (std::string_view(section).substr(pos, keyEnd - pos) == key)
            return section.substr(keyEnd + 1, valueEnd - keyEnd - 1);
        pos = valueEnd + 1;
    }
    return {};
}

std::u16string ReplaceAll(std::u16string text, std::u16string_view from, std::u16string_view to)
{
    for (std::size_t at = text.find(from); at != std::u16string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

} // namespace

std::u16string ReadFileVersionText(const std::filesystem::path& path)
{
    try {
        std::ifstream in(path, std::ios::binary);
        if (!in)
            return {};
        in.seekg(0, std::ios::end);
        const std::streamoff end = in.tellg();
        // tellg gives -1 on failure, so a failed seek and an empty file both give empty text.
        if (end <= 0)
            return {};
        const uint64_t fileSize = static_cast<uint64_t>(end);
        std::optional<std::string> header = ReadAt(in, fileSize, 0, std::min<uint64_t>(fileSize, sizeof(Elf64_Ehdr)));
        // Only little-endian files go on, because Load takes each field's bytes as stored, with no
        // swapping.
        if (!header || header->size() < EI_NIDENT || std::memcmp(header->data(), ELFMAG, SELFMAG) != 0
            || (*header)[EI_DATA] != ELFDATA2LSB)
            return {};
        std::optional<std::string> section;
        if ((*header)[EI_CLASS] == ELFCLASS64)
            section = SectionOf<Elf64_Ehdr, Elf64_Shdr>(in, fileSize, *header);
        else if ((*header)[EI_CLASS] == ELFCLASS32)
            section = SectionOf<Elf32_Ehdr, Elf32_Shdr>(in, fileSize, *header);
        return section ? ToUtf16(ValueOf(*section, "FileVersion")) : std::u16string();
    } catch (...) {
        return {};
    }
}

std::u16string ShortVersion(std::u16string_view fileVersionText)
{
    return ReplaceAll(ReplaceAll(std::u16string(fileVersionText), u", ", u"."), u".0", u"");
}

std::u16string ReadProgramVersion(const std::filesystem::path& path)
{
    return ShortVersion(ReadFileVersionText(path));
}

std::u16string ReadProgramVersion()
{
    // The link opens the running program's file even when it has been
    // moved or replaced since it started, and its length is no concern.
    return ReadProgramVersion("/proc/self/exe");
}

} // namespace platform
