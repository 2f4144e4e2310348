#pragma once
// The owner-drawn controls tell the accessibility bus what they are: a link,
// a progress bar with its value, a static text with the level. Qt describes its
// own widgets; these draw themselves, so they describe themselves too.

namespace gui {

// Installs the factory for the owner-drawn controls; idempotent. Each control
// calls it when it is made.
void InstallAccessibleFactory();

} // namespace gui
