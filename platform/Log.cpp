/*
 * Sends log entries to one process-wide sink, or keeps the most recent kLogKept entries in a queue
 * while none is installed. A single mutex guards the sink, its context and the queue. The sink
 * itself is called after the lock is released, so it may log or replace the sink without
 * deadlocking.
 */
#include "platform/Log.h"

#include <deque>
#include <mutex>

namespace platform {
namespace {

std::mutex g_mutex;
LogSink g_sink = nullptr;
void* g_context = nullptr;
std::deque<LogEntry> g_kept;

} // namespace

void SetLogSink(LogSink sink, void* context)
{
    std::lock_guard lock(g_mutex);
    g_sink = sink;
    g_context = context;
}

void Log(LogLevel level, std::u16string_view text) noexcept
{
    try {
        LogSink sink;
        void* context;
        {
            std::lock_guard lock(g_mutex);
            sink = g_sink;
            context = g_context;
            if (!sink) {
                // Once the queue is full at 256 entries, the oldest entry is dropped for each new
                // one.
                if (g_kept.size() == kLogKept)
                    g_kept.pop_front();
                g_kept.push_back(LogEntry{level, std::u16string(text)});
                return;
            }
        }
        // A string_view need not be null-terminated, but the sink takes a C string, so the text is
        // copied first.
        const std::u16string copy(text);
        sink(level, copy.c_str(), context);
    } catch (...) {
        // Logging never makes the logged failure worse.
    }
}

std::vector<LogEntry> RecentLog()
{
    std::lock_guard lock(g_mutex);
    return {g_kept.begin(), g_kept.end()};
}

void ClearLog()
{
    std::lock_guard lock(g_mutex);
    g_kept.clear();
}

} // namespace platform
