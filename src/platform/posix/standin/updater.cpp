// The five WinSparkle calls, recorded instead of performed. The DSA key is checked as WinSparkle
// checks it: it must be a PEM public key of the DSA kind.
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstring>
#include <mutex>
#include <string>

#include "platform/posix/standin/standin_internal.h"
#include "platform/winapi/updater_api.h"
#include "platform/winapi/windows_text.h"

namespace tavrin::standin {

namespace {

struct State {
  std::mutex lock;
  UpdaterRecord record;
};

State& Shared() {
  static State* state = new State;
  return *state;
}

bool IsDsaPublicKeyPem(const char* pem) {
  BIO* bio = BIO_new_mem_buf(pem, static_cast<int>(std::strlen(pem)));
  if (bio == nullptr) return false;
  EVP_PKEY* key = PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  const bool dsa = key != nullptr && EVP_PKEY_base_id(key) == EVP_PKEY_DSA;
  EVP_PKEY_free(key);
  return dsa;
}

}  // namespace

UpdaterRecord Updater() {
  State& state = Shared();
  std::lock_guard<std::mutex> guard(state.lock);
  return state.record;
}

void ResetUpdater() {
  State& state = Shared();
  std::lock_guard<std::mutex> guard(state.lock);
  state.record = UpdaterRecord();
}

}  // namespace tavrin::standin

using tavrin::standin::internal::Record;

extern "C" {

void win_sparkle_set_app_build_version(const WCHAR* build) {
  Record("win_sparkle_set_app_build_version");
  auto& state = tavrin::standin::Shared();
  std::lock_guard<std::mutex> guard(state.lock);
  state.record.buildVersion = tavrin::ToWideString(build);
}

void win_sparkle_set_app_details(const WCHAR* company_name, const WCHAR* app_name, const WCHAR* app_version) {
  Record("win_sparkle_set_app_details");
  auto& state = tavrin::standin::Shared();
  std::lock_guard<std::mutex> guard(state.lock);
  state.record.companyName = tavrin::ToWideString(company_name);
  state.record.appName = tavrin::ToWideString(app_name);
  state.record.appVersion = tavrin::ToWideString(app_version);
}

void win_sparkle_set_appcast_url(const char* url) {
  Record("win_sparkle_set_appcast_url");
  auto& state = tavrin::standin::Shared();
  std::lock_guard<std::mutex> guard(state.lock);
  state.record.appcastUrl = url == nullptr ? "" : url;
}

int win_sparkle_set_dsa_pub_pem(const char* dsa_pub_pem) {
  Record("win_sparkle_set_dsa_pub_pem");
  const bool accepted = dsa_pub_pem != nullptr && tavrin::standin::IsDsaPublicKeyPem(dsa_pub_pem);
  auto& state = tavrin::standin::Shared();
  std::lock_guard<std::mutex> guard(state.lock);
  state.record.dsaPublicKeyPem = dsa_pub_pem == nullptr ? "" : dsa_pub_pem;
  state.record.dsaPublicKeyAccepted = accepted;
  return accepted ? 1 : 0;
}

void win_sparkle_check_update_with_ui() {
  Record("win_sparkle_check_update_with_ui");
  auto& state = tavrin::standin::Shared();
  std::lock_guard<std::mutex> guard(state.lock);
  ++state.record.updateChecksWithUi;
}

}  // extern "C"
