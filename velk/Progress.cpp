/*
 * Sets a process-wide stop flag from Ctrl-C and draws a one-line progress bar for each scan phase.
 * The first SIGINT sets the flag and puts back the default action, so a second one ends the
 * process. The progress calls stop redrawing once a stop is asked. Draw skips a redraw when
 * neither percent nor phase changed, so Started and Ended reset the remembered state.
 */
#include "Progress.h"

#include <atomic>
#include <csignal>

namespace velk {
namespace {

std::atomic<bool> g_stop{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

extern "C" void OnInterrupt(int)
{
    g_stop.store(true);
    // Back to the default action: the next Ctrl-C terminates without waiting for the scan to
    // notice the flag.
    std::signal(SIGINT, SIG_DFL);
}

} // namespace

void InstallInterruptHandler() { std::signal(SIGINT, OnInterrupt); }
bool StopRequested() { return g_stop.load(); }
void RequestStop() { g_stop.store(true); }

void TerminalProgress::Draw(const char* phase, int percent)
{
    // The phase is compared by pointer, not by text.
    if (!m_out || (percent == m_shownPercent && phase == m_shownPhase))
        return;
    m_shownPercent = percent;
    m_shownPhase = phase;
    constexpr int kWidth = 30;
    const int clamped = percent < 0 ? 0 : percent > 100 ? 100 : percent;
    // For example, 50% gives 15 '#' and 15 '.'; the %.*s precisions cut the two 30-character
    // strings to those lengths.
    const int filled = clamped * kWidth / 100;
    std::fprintf(m_out, "\r%s [%.*s%.*s] %3d%% %s\033[K", m_volume.c_str(), filled,
                 "##############################", kWidth - filled, "..............................", clamped, phase);
    std::fflush(m_out);
}

void TerminalProgress::Started()
{
    m_shownPercent = -1;
    Draw("reading files", 0);
}

void TerminalProgress::FileProgress(int percent)
{
    if (!StopRequested())
        Draw("reading files", percent);
}

int TerminalProgress::FilesDone()
{
    Draw("reading files", 100);
    return 1;
}

void TerminalProgress::LevelProgress(int percent)
{
    if (!StopRequested())
        Draw("reading the bitmap", percent);
}

void TerminalProgress::Ended()
{
    if (m_out) {
        std::fputs("\r\033[K", m_out);
        std::fflush(m_out);
    }
    m_shownPercent = -1;
    m_shownPhase = nullptr;
}

} // namespace velk
