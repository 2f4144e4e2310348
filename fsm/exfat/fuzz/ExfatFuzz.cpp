// libFuzzer target: one input is the start of an exFAT volume (boot region,
// FAT, bitmap, directories); the rest of a 64 MiB volume reads as zeros. The
// boot checksum is sealed here, or the fuzzer would never get past it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ExfatLayout.h"
#include "ExfatReader.h"
#include "fsm/core/fuzz/FuzzSupport.h"

namespace {

// The same padded input, readable from two threads: the walk then reads
// directories ahead on a thread of its own.
class TwoThreadSource final : public fsm::ByteSource {
public:
    TwoThreadSource(const uint8_t* data, std::size_t size) noexcept : m_inner(data, size) {}
    uint64_t Size() const noexcept override { return m_inner.Size(); }
    bool ConcurrentReads() const noexcept override { return true; }

protected:
    int ReadSome(uint64_t offset, void* buffer, std::size_t length, std::size_t* got) noexcept override
    {
        *got = length;
        return m_inner.Read(offset, buffer, length);
    }

private:
    fsm::fuzzing::ZeroPaddedSource m_inner;
};

// Every event of a walk, in order.
class EventLog final : public fsm::WalkSink {
public:
    bool OnFile(int percent, std::u16string_view path, const fsm::RunList& runs) override
    {
        m_log.push_back(static_cast<char16_t>(percent));
        m_log.append(path);
        for (const fsm::Run& run : runs.Runs()) {
            m_log.push_back(static_cast<char16_t>(run.first));
            m_log.push_back(static_cast<char16_t>(run.length));
        }
        m_log.push_back(u'\n');
        return true;
    }
    void OnDamage(const void*, std::size_t, std::u16string_view text) override
    {
        m_log.append(text);
        m_log.push_back(u'\n');
    }
    const std::u16string& Log() const noexcept { return m_log; }

private:
    std::u16string m_log;
};

std::u16string Walked(std::unique_ptr<fsm::ByteSource> source)
{
    fsm::exfat::ExfatReader reader;
    if (reader.Open(std::move(source)) != 0)
        return u"not opened";
    EventLog log;
    reader.Walk(log);
    return log.Log();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    std::vector<uint8_t> input(data, data + size);
    if (input.size() > 109) {
        std::size_t sector = std::size_t{1} << (input[108] >= 9 && input[108] <= 12 ? input[108] : 9);
        if (input.size() < sector * 12)
            input.resize(sector * 12, 0);
        uint32_t sum = fsm::exfat::BootChecksum(input.data(), sector);
        for (std::size_t at = sector * 11; at < sector * 12; at += 4) {
            for (int i = 0; i < 4; ++i)
                input[at + static_cast<std::size_t>(i)] = static_cast<uint8_t>(sum >> (8 * i));
        }
    }
    fsm::exfat::ExfatReader reader;
    fsm::fuzzing::Exercise(reader, std::make_unique<fsm::fuzzing::ZeroPaddedSource>(input.data(), input.size()));
    // Directories read ahead must give the walk exactly what it reads itself.
    if (Walked(std::make_unique<fsm::fuzzing::ZeroPaddedSource>(input.data(), input.size())) !=
        Walked(std::make_unique<TwoThreadSource>(input.data(), input.size())))
        __builtin_trap();
    return 0;
}
