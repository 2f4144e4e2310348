#pragma once

// Qt's posted-event queue is locked with futexes that ThreadSanitizer cannot
// see, so an event built on the scan worker and read on the dialog's thread
// looks like a race to it. The queue does order them; these calls say so.
// Outside a ThreadSanitizer build they are nothing.

#if defined(__SANITIZE_THREAD__)
#define VELK_EVENT_HANDOFF 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VELK_EVENT_HANDOFF 1
#endif
#endif

#ifdef VELK_EVENT_HANDOFF
#include <sanitizer/tsan_interface.h>
#endif

namespace desktop {

// On the posting thread, just before the event is posted to `receiver`.
inline void ReleaseToReceiver([[maybe_unused]] const void* receiver)
{
#ifdef VELK_EVENT_HANDOFF
    __tsan_release(const_cast<void*>(receiver));
#endif
}

// On the receiver's thread, before it looks at an event it was posted.
inline void AcquireAsReceiver([[maybe_unused]] const void* receiver)
{
#ifdef VELK_EVENT_HANDOFF
    __tsan_acquire(const_cast<void*>(receiver));
#endif
}

} // namespace desktop
