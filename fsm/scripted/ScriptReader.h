#pragma once
// The reader of script volumes: a script read whole from its byte source and
// served through the core's IVolume like any file system, so a test or the
// demonstration gets the answers a real volume gives.

#include <optional>
#include <string>

#include "Script.h"
#include "fsm/core/VolumeReader.h"

namespace scripted {

class ScriptReader final : public fsm::VolumeReader {
public:
    // `fileSystemName` is the volume's type in its facts; `libraryName` names
    // the plug-in's file in the details.
    ScriptReader(std::u16string fileSystemName, std::u16string libraryName);

    int Open(std::unique_ptr<fsm::ByteSource> source) override;
    void Close() noexcept override;
    bool IsOpen() const noexcept override { return m_script.has_value(); }
    const fsm::VolumeFacts& Facts() const noexcept override { return m_facts; }
    fsm::WalkResult Walk(fsm::WalkSink& sink) override;
    bool ReadBitmap(int64_t first, uint32_t count, uint8_t* buffer) override;
    std::u16string DetailLines() const override;
    // A script may also come through a pipe: it is read whole, as it comes.
    int SourceAt(const std::string& path, std::unique_ptr<fsm::ByteSource>* source) override;

protected:
    // Only the header, read within kScriptHeaderBytes: listing never reads a
    // whole script, nor a whole disk image that is none.
    int OpenForFacts(std::unique_ptr<fsm::ByteSource> source) override;

private:
    void SetFacts(const Script& script);

    std::u16string m_fileSystemName;
    std::u16string m_libraryName;
    // Held while open, as every reader holds its volume, though the script
    // was read whole at the open.
    std::unique_ptr<fsm::ByteSource> m_source;
    std::optional<Script> m_script;
    fsm::VolumeFacts m_facts;
};

} // namespace scripted
