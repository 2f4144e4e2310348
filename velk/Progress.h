#pragma once
// The scan's progress as velk shows it: a bar on stderr when stderr is a
// terminal, and the stop request of Ctrl-C answered through the progress calls.

#include <cstdio>
#include <string>

#include "Scan.h"

namespace velk {

// Ctrl-C sets the stop request; a second Ctrl-C ends the program at once.
void InstallInterruptHandler();
bool StopRequested();
void RequestStop();

class TerminalProgress final : public client::ScanReports {
public:
    // `out` null: nothing is drawn.
    explicit TerminalProgress(std::FILE* out) : m_out(out) {}
    ~TerminalProgress() = default;

    void SetVolume(std::string name) { m_volume = std::move(name); }
    void Started() override;
    void FileProgress(int percent) override;
    int FilesDone() override;
    void LevelProgress(int percent) override;
    void Ended() override;
    bool StopWanted() override { return StopRequested(); }

private:
    void Draw(const char* phase, int percent);

    std::FILE* m_out;
    std::string m_volume;
    int m_shownPercent = -1;
    const char* m_shownPhase = nullptr;
};

} // namespace velk
