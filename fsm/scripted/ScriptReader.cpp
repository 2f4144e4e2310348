/*
 * Serves a parsed script through the core's VolumeReader. SourceAt chooses the byte source,
 * reading a named pipe whole into memory; Open probes the first bytes, reads the rest only when
 * they start a script, parses it, and keeps the Script and the source. OpenForFacts reads only the
 * bounded header to fill the facts. Walk, ReadBitmap and DetailLines then answer from the kept
 * Script, and each open starts with Close, so a failed open leaves the reader closed with cleared
 * facts.
 */
#include "ScriptReader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "fsm/core/RunList.h"
#include "platform/Status.h"

namespace scripted {
namespace {

// A script through a pipe is held in memory whole; one that never ends is refused.
constexpr std::size_t kMaxPipedScriptBytes = 256u << 20;

int ReadPipe(const std::string& path, std::unique_ptr<fsm::ByteSource>* source)
{
    // Blocks until a writer opens the pipe, as reading any pipe does.
    int fd = -1;
    do
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return platform::StatusFromErrno(errno);
    std::vector<uint8_t> bytes;
    int error = 0;
    for (;;) {
        const std::size_t got = bytes.size();
        // The size check comes before each read, so the buffer never grows past the cap plus one
        // chunk; a pipe still sending once the cap is reached fails with EFBIG.
        if (got >= kMaxPipedScriptBytes) {
            error = EFBIG;
            break;
        }
        // Grows by 64 KiB for the read, then shrinks to what arrived, so a short or failed read
        // leaves only real bytes.
        bytes.resize(got + 65536);
        const ssize_t n = ::read(fd, bytes.data() + got, 65536);
        bytes.resize(got + static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            error = errno;
        if (n <= 0)
            break;
    }
    ::close(fd);
    if (error != 0)
        return platform::StatusFromErrno(error);
    *source = fsm::MakeMemorySource(std::move(bytes));
    return platform::status::kSuccess;
}

} // namespace

ScriptReader::ScriptReader(std::u16string fileSystemName, std::u16string libraryName)
    : m_fileSystemName(std::move(fileSystemName)), m_libraryName(std::move(libraryName))
{
}

int ScriptReader::SourceAt(const std::string& path, std::unique_ptr<fsm::ByteSource>* source)
{
    struct stat info {};
    // stat follows symbolic links, so a link to a FIFO also takes the pipe path.
    if (::stat(path.c_str(), &info) == 0 && S_ISFIFO(info.st_mode))
        return ReadPipe(path, source);
    return VolumeReader::SourceAt(path, source);
}

int ScriptReader::Open(std::unique_ptr<fsm::ByteSource> source)
{
    Close();
    // Only a script volume is read whole; anything else is known by its first
    // bytes (a disk image, a device).
    const uint64_t size = source->Size();
    // At most 16 bytes are probed, so a large image or device that is not a script is never read
    // whole.
    std::string text(static_cast<std::size_t>(std::min<uint64_t>(size, 16)), '\0');
    if (const int error = source->Read(0, text.data(), text.size()); error != 0)
        return fsm::StatusFromReadError(error);
    if (!LooksLikeScript(text))
        return platform::status::kUnrecognizedVolume;
    text.resize(size);
    if (const int error = source->Read(0, text.data(), text.size()); error != 0)
        return fsm::StatusFromReadError(error);
    std::optional<Script> script = ParseScript(text, nullptr);
    if (!script)
        return platform::status::kFileCorrupt;
    // The scripted failure is returned before anything is kept, so the reader stays closed; a
    // cause is set only when the line gave one.
    if (script->openStatus != 0) {
        if (!script->openCause.empty())
            platform::SetLastCause(script->openCause);
        return script->openStatus;
    }
    SetFacts(*script);
    m_script = std::move(script);
    m_source = std::move(source);
    return platform::status::kSuccess;
}

int ScriptReader::OpenForFacts(std::unique_ptr<fsm::ByteSource> source)
{
    Close();
    const uint64_t size = source->Size();
    std::string head(static_cast<std::size_t>(std::min<uint64_t>(size, kScriptHeaderBytes)), '\0');
    if (const int error = source->Read(0, head.data(), head.size()); error != 0)
        return fsm::StatusFromReadError(error);
    if (!LooksLikeScript(head))
        return platform::status::kUnrecognizedVolume;
    // more is true only when the source runs past the prefix, which lets ParseScriptHeader drop a
    // cut-off last line; m_script stays empty, so IsOpen is false.
    SetFacts(ParseScriptHeader(std::move(head), size > kScriptHeaderBytes));
    return platform::status::kSuccess;
}

void ScriptReader::SetFacts(const Script& script)
{
    m_facts = fsm::VolumeFacts{};
    m_facts.fileSystemName = m_fileSystemName;
    m_facts.label = script.label;
    m_facts.serial = script.serial;
    m_facts.clusterSize = script.clusterSize;
    m_facts.totalClusters = script.totalClusters;
    m_facts.clustersInUse = script.clustersInUse;
    // Without a "bytes" line the size cannot be told.
    if (script.hasBytes)
        m_facts.statedBytes = fsm::VolumeFacts::Bytes{script.totalBytes, script.freeBytes};
    else
        m_facts.sizeUnknown = true;
}

void ScriptReader::Close() noexcept
{
    m_script.reset();
    m_source.reset();
    m_facts = fsm::VolumeFacts{};
}

fsm::WalkResult ScriptReader::Walk(fsm::WalkSink& sink)
{
    fsm::WalkResult result;
    if (!m_script)
        return result;
    const Script& s = *m_script;
    const auto fileCount = static_cast<int64_t>(s.files.size());
    fsm::RunList runs;
    for (const ScriptStep& step : s.steps) {
        if (step.kind == ScriptStep::Kind::Note) {
            sink.OnNote(step.text);
            continue;
        }
        // Damage is passed with no file data, and the walk goes on with the steps after it.
        if (step.kind == ScriptStep::Kind::Damage) {
            sink.OnDamage(nullptr, 0, step.text);
            continue;
        }
        const ScriptFile& file = s.files[step.file];
        runs.Clear();
        for (const ScriptExtent& extent : file.extents)
            runs.Append(extent.first, extent.length);
        ++result.files;
        // The file's index plus one, over the file count: the second of 3 files gives 66, and the
        // last always gives 100; a File step means fileCount is at least 1.
        const auto percent = static_cast<int>(static_cast<int64_t>(step.file + 1) * 100 / fileCount);
        if (!sink.OnFile(percent, file.path, runs)) {
            result.stopped = true;
            break;
        }
    }
    return result;
}

bool ScriptReader::ReadBitmap(int64_t first, uint32_t count, uint8_t* buffer)
{
    if (!m_script || count == 0)
        return false;
    const Script& s = *m_script;
    // An unavailable chunk matches only on its exact starting cluster, as the caller passes it.
    if (s.allUnavailable || std::find(s.unavailable.begin(), s.unavailable.end(), first) != s.unavailable.end())
        return false;
    // (count + 7) / 8 bytes are cleared, spare bits of the last byte included: count 3 clears one
    // whole byte.
    std::fill(buffer, buffer + (count + 7) / 8, uint8_t{0});
    // Bits past the volume's last cluster stay clear.
    const int64_t end = std::min<int64_t>(first + count, s.totalClusters);
    for (const ScriptExtent& run : s.used) {
        if (run.length <= 0 || run.first < 0)
            continue;
        const int64_t from = std::max(run.first, first);
        // Comparing run.first with end - run.length avoids computing run.first + run.length, which
        // could overflow; for run 38+5 and end 40, 38 > 35, so to is 40. A run that ends before
        // first gives a to below from and sets nothing.
        const int64_t to = run.first > end - run.length ? end : std::min(run.first + run.length, end);
        for (int64_t c = from; c < to; ++c) {
            const int64_t i = c - first;
            // Bit i is cluster first + i, least significant bit first within each byte.
            buffer[i / 8] = static_cast<uint8_t>(buffer[i / 8] | (1u << (i % 8)));
        }
    }
    return true;
}

std::u16string ScriptReader::DetailLines() const
{
    std::u16string lines = u"Scripted volume served by " + m_libraryName + u"\n";
    if (m_script && !m_script->details.empty()) {
        lines += m_script->details;
        if (lines.back() != u'\n')
            lines += u'\n';
    }
    return lines;
}

} // namespace scripted
