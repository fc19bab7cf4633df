#pragma once

namespace tavrin {

// Passes the updater (WinSparkle) the module's build version, its company, application name and
// version, the update feed URL and the DSA public key that signs updates. The update check itself
// is started from the tile's link.
void ConfigureUpdater() noexcept;

}  // namespace tavrin
