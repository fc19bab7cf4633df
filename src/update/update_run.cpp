#include "update/update_run.h"

#include <optional>

#include "update/update_signature.h"
#include "update/version_order.h"

namespace tavrin {

namespace {

bool IsHttps(std::string_view url) { return url.starts_with("https://") && url.size() > 8; }

}  // namespace

UpdateOutcome RunUpdateCheck(const UpdateCheckSetup& setup, UpdateSource& source, InstallerLauncher& launcher) {
  const std::optional<UpdateSigningKey> key = UpdateSigningKey::FromPem(setup.signingKeyPem);
  if (!key) return UpdateOutcome::KeyRefused;
  if (!IsHttps(setup.feedUrl)) return UpdateOutcome::InsecureAddress;
  std::vector<std::uint8_t> feed;
  if (!source.Fetch(setup.feedUrl, kLongestFeed, feed)) return UpdateOutcome::FeedUnreachable;
  const std::optional<UpdateOffer> offer =
      LatestOffer(std::string_view(reinterpret_cast<const char*>(feed.data()), feed.size()), setup.platform);
  if (!offer || !IsNewerRelease(offer->version, setup.currentVersion)) return UpdateOutcome::UpToDate;
  if (!IsHttps(offer->url)) return UpdateOutcome::InsecureAddress;
  std::vector<std::uint8_t> installer;
  if (!source.Fetch(offer->url, kLargestInstaller, installer)) return UpdateOutcome::InstallerUnreachable;
  if (!key->Verifies(installer, offer->dsaSignature)) return UpdateOutcome::SignatureRefused;
  return launcher.RunSilently(installer) ? UpdateOutcome::Installed : UpdateOutcome::InstallerFailed;
}

}  // namespace tavrin
