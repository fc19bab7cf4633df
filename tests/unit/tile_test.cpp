// The logon tile: its 15 fields for the idle tile, a Windows user and a handed-over account, the
// fingerprint lines, the type checks of LogonUI's calls, the events it sends and its interfaces.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "base/build_settings.h"
#include "base/data_folders.h"
#include "certificates/pairing_window.h"
#include "platform/clock.h"
#include "platform/winapi/system_api.h"
#include "support/provider_fixture.h"
#include "tile/tile.h"

namespace tavrin::testing {
namespace {

enum class TileKind { Idle, User, Account };

// How often the update task was asked for.
int UpdateTaskRuns() {
  int runs = 0;
  for (const std::string& entry : standin::Journal())
    if (entry == "RunScheduledTask \\Tavrin\\Update") ++runs;
  return runs;
}

class Tile : public ProviderFixture {
 protected:
  void SetUp() override {
    ProviderFixture::SetUp();
    WideString data;
    ASSERT_TRUE(FromUtf8(DataPath().string(), data));
    SetDataFolderPaths(DataFolderPathsUnder(data));
  }

  // A tile as the provider builds it; null when initialisation failed.
  ComPtr<ICredentialProviderCredential> Make(TileKind kind) {
    auto* tile = new CSampleCredential;
    HRESULT hr = E_FAIL;
    switch (kind) {
      case TileKind::Idle:
        hr = tile->InitializeForUser(CPUS_LOGON, nullptr, nullptr, 0);
        break;
      case TileKind::User:
        hr = tile->InitializeForUser(CPUS_LOGON, &alice, nullptr, 0);
        break;
      case TileKind::Account:
        hr = tile->InitializeForAccount(CPUS_LOGON, TAVRIN_WIDE("bob"), TAVRIN_WIDE("CORP"), nullptr, 0);
        break;
    }
    EXPECT_EQ(hr, S_OK);
    return ComPtr<ICredentialProviderCredential>::Attach(tile);
  }

  FakeUser alice{{u"alice", u"Alice", u"TESTPC\\alice", u"S-1-5-21-7-1001"}};
};

struct TextCase {
  TileKind kind;
  DWORD id;
  HRESULT expected;
  const char16_t* text;
};
const char* KindName(TileKind kind) {
  return kind == TileKind::Idle ? "idle" : kind == TileKind::User ? "user" : "account";
}
void PrintTo(const TextCase& text, std::ostream* out) { *out << KindName(text.kind) << " field " << text.id; }

class TileText : public Tile, public ::testing::WithParamInterface<TextCase> {};

TEST_P(TileText, IsTheTableValueForItsKind) {
  const TextCase& expected = GetParam();
  const auto tile = Make(expected.kind);
  LPWSTR text = reinterpret_cast<LPWSTR>(&text);
  ASSERT_EQ(tile->GetStringValue(expected.id, &text), expected.expected);
  if (FAILED(expected.expected)) {
    EXPECT_EQ(text, nullptr);
    return;
  }
  EXPECT_EQ(TextOf(text), expected.text);
  CoTaskMemFree(text);
}

INSTANTIATE_TEST_SUITE_P(
    Fields, TileText,
    ::testing::Values(TextCase{TileKind::Idle, 0, E_INVALIDARG, nullptr},  // the image has no text: SHStrDupW(null)
                      TextCase{TileKind::Idle, 1, S_OK, u"Tavrin"}, TextCase{TileKind::Idle, 2, S_OK, u"Tavrin"},
                      TextCase{TileKind::Idle, 3, S_OK, u""}, TextCase{TileKind::Idle, 4, S_OK, u"Submit"},
                      TextCase{TileKind::Idle, 5, S_OK, u"Check for updates"},
                      TextCase{TileKind::Idle, 6, S_OK, u"Hide additional controls"},
                      TextCase{TileKind::Idle, 7, S_OK, u"The module is active!"},
                      TextCase{TileKind::Idle, 10, S_OK, u""}, TextCase{TileKind::Idle, 11, S_OK, u"Check for updates"},
                      TextCase{TileKind::Idle, 12, S_OK, u"Checkbox"}, TextCase{TileKind::Idle, 13, S_OK, u"Edit Text"},
                      TextCase{TileKind::Idle, 14, S_OK, u"Combobox"},
                      TextCase{TileKind::Idle, 15, E_INVALIDARG, nullptr}, TextCase{TileKind::User, 1, S_OK, u"Tavrin"},
                      TextCase{TileKind::User, 7, S_OK, u"The module is active!"},
                      TextCase{TileKind::User, 8, S_OK, u"Certificate SHA: "}, TextCase{TileKind::User, 9, S_OK, u""},
                      TextCase{TileKind::Account, 0, E_INVALIDARG, nullptr},
                      TextCase{TileKind::Account, 1, S_OK, u"Sample Credential"},
                      TextCase{TileKind::Account, 2, S_OK, u"Sample Credential Provider"},
                      TextCase{TileKind::Account, 3, S_OK, u""},
                      TextCase{TileKind::Account, 7, S_OK, u"User Name is NULL"},
                      TextCase{TileKind::Account, 8, S_OK, u"Display Name is NULL"},
                      TextCase{TileKind::Account, 9, S_OK, u"Logon Status is NULL"},
                      TextCase{TileKind::Account, 11, S_OK, u"Check for updates"}));

TEST_F(Tile, TheIdleTileSplitsTheFingerprint29And30) {
  const std::string fingerprint = Fingerprint();
  ASSERT_EQ(fingerprint.size(), 59u);
  const auto tile = Make(TileKind::Idle);
  EXPECT_EQ(FieldText(tile.Get(), kFingerprintFirstField),
            u"Certificate SHA: " + WidenAscii(fingerprint.substr(0, 29)));
  EXPECT_EQ(FieldText(tile.Get(), kFingerprintSecondField), WidenAscii(fingerprint.substr(29)));
  // The integer half of 59 cuts inside the tenth pair's colon run: the second line starts with it.
  EXPECT_EQ(fingerprint[29], ':');
}

TEST_F(Tile, AMissingCertificateShowsTheErrorTextWhole) {
  std::filesystem::remove(DataPath() / "certificate.pem");
  const auto tile = Make(TileKind::Idle);
  EXPECT_EQ(FieldText(tile.Get(), kFingerprintFirstField),
            u"Certificate SHA: Error: Could not load communication certificate!");
  EXPECT_EQ(FieldText(tile.Get(), kFingerprintSecondField), u"");
}

struct StateCase {
  DWORD id;
  HRESULT expected;
  CREDENTIAL_PROVIDER_FIELD_STATE state;
  CREDENTIAL_PROVIDER_FIELD_INTERACTIVE_STATE interactive;
};
void PrintTo(const StateCase& state, std::ostream* out) { *out << "field " << state.id; }

class TileFieldState : public Tile, public ::testing::WithParamInterface<StateCase> {};

TEST_P(TileFieldState, IsTheTablePair) {
  const StateCase& expected = GetParam();
  for (const TileKind kind : {TileKind::Idle, TileKind::Account}) {
    const auto tile = Make(kind);
    CREDENTIAL_PROVIDER_FIELD_STATE state = CPFS_DISPLAY_IN_BOTH;
    CREDENTIAL_PROVIDER_FIELD_INTERACTIVE_STATE interactive = CPFIS_DISABLED;
    EXPECT_EQ(tile->GetFieldState(expected.id, &state, &interactive), expected.expected);
    EXPECT_EQ(state, expected.state);
    EXPECT_EQ(interactive, expected.interactive);
  }
}

INSTANTIATE_TEST_SUITE_P(Fields, TileFieldState,
                         ::testing::Values(StateCase{0, S_OK, CPFS_DISPLAY_IN_BOTH, CPFIS_NONE},
                                           StateCase{1, S_OK, CPFS_HIDDEN, CPFIS_NONE},
                                           StateCase{3, S_OK, CPFS_HIDDEN, CPFIS_FOCUSED},
                                           StateCase{5, S_OK, CPFS_HIDDEN, CPFIS_NONE},
                                           StateCase{7, S_OK, CPFS_DISPLAY_IN_SELECTED_TILE, CPFIS_NONE},
                                           StateCase{10, S_OK, CPFS_DISPLAY_IN_SELECTED_TILE, CPFIS_NONE},
                                           StateCase{11, S_OK, CPFS_DISPLAY_IN_SELECTED_TILE, CPFIS_NONE},
                                           StateCase{14, S_OK, CPFS_HIDDEN, CPFIS_NONE},
                                           StateCase{15, E_INVALIDARG, CPFS_HIDDEN, CPFIS_NONE}));

// LogonUI's calls that only fit fields of one type.
struct TypeCheckCase {
  const char* name;
  HRESULT (*call)(ICredentialProviderCredential*, DWORD);
  DWORD id;
  HRESULT expected;
};
void PrintTo(const TypeCheckCase& check, std::ostream* out) { *out << check.name; }

HRESULT CheckboxValue(ICredentialProviderCredential* tile, DWORD id) {
  BOOL checked = TRUE;
  LPWSTR label = reinterpret_cast<LPWSTR>(&label);
  const HRESULT hr = tile->GetCheckboxValue(id, &checked, &label);
  if (FAILED(hr) && (checked != FALSE || label != nullptr)) return E_FAIL;  // outs are cleared first
  if (SUCCEEDED(hr) && (checked != FALSE || TextOf(label) != u"Checkbox")) return E_FAIL;
  CoTaskMemFree(label);
  return hr;
}
HRESULT SubmitButton(ICredentialProviderCredential* tile, DWORD id) {
  DWORD adjacent = 99;
  const HRESULT hr = tile->GetSubmitButtonValue(id, &adjacent);
  return SUCCEEDED(hr) && adjacent != kPasswordField ? E_FAIL : hr;
}
HRESULT ComboCount(ICredentialProviderCredential* tile, DWORD id) {
  DWORD items = 99;
  DWORD selected = 99;
  const HRESULT hr = tile->GetComboBoxValueCount(id, &items, &selected);
  return SUCCEEDED(hr) && (items != 3 || selected != 0) ? E_FAIL : hr;
}
HRESULT ComboThird(ICredentialProviderCredential* tile, DWORD id) {
  LPWSTR item = nullptr;
  const HRESULT hr = tile->GetComboBoxValueAt(id, 2, &item);
  const bool right = FAILED(hr) ? item == nullptr : TextOf(item) == u"Third";
  CoTaskMemFree(item);
  return right ? hr : E_FAIL;
}
HRESULT ComboFourth(ICredentialProviderCredential* tile, DWORD id) {
  LPWSTR item = reinterpret_cast<LPWSTR>(&item);
  const HRESULT hr = tile->GetComboBoxValueAt(id, 3, &item);
  return item == nullptr ? hr : E_FAIL;
}
HRESULT SetText(ICredentialProviderCredential* tile, DWORD id) {
  const HRESULT hr = tile->SetStringValue(id, TAVRIN_WIDE("typed"));
  if (SUCCEEDED(hr) && FieldText(tile, id) != u"typed") return E_FAIL;
  return hr;
}
HRESULT SetCheckbox(ICredentialProviderCredential* tile, DWORD id) { return tile->SetCheckboxValue(id, TRUE); }
HRESULT SelectCombo(ICredentialProviderCredential* tile, DWORD id) {
  const HRESULT hr = tile->SetComboBoxSelectedValue(id, 2);
  return SUCCEEDED(hr) && ComboCount(tile, id) != S_OK ? E_FAIL : hr;  // the count still reports item 0
}
HRESULT ClickLink(ICredentialProviderCredential* tile, DWORD id) { return tile->CommandLinkClicked(id); }

class TileTypeCheck : public Tile, public ::testing::WithParamInterface<TypeCheckCase> {};

TEST_P(TileTypeCheck, AcceptsOnlyItsFields) {
  const auto tile = Make(TileKind::Idle);
  EXPECT_EQ(GetParam().call(tile.Get(), GetParam().id), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Calls, TileTypeCheck,
                         ::testing::Values(TypeCheckCase{"CheckboxOnTheCheckbox", CheckboxValue, 12, S_OK},
                                           TypeCheckCase{"CheckboxOnTheEditText", CheckboxValue, 13, E_INVALIDARG},
                                           TypeCheckCase{"CheckboxBeyondTheTable", CheckboxValue, 15, E_INVALIDARG},
                                           TypeCheckCase{"SubmitOnTheSubmitButton", SubmitButton, 4, S_OK},
                                           TypeCheckCase{"SubmitOnThePassword", SubmitButton, 3, E_INVALIDARG},
                                           TypeCheckCase{"ComboCountOnTheCombo", ComboCount, 14, S_OK},
                                           TypeCheckCase{"ComboCountOnTheCheckbox", ComboCount, 12, E_INVALIDARG},
                                           TypeCheckCase{"ComboItem2IsThird", ComboThird, 14, S_OK},
                                           TypeCheckCase{"ComboItemOnTheEditText", ComboThird, 13, E_INVALIDARG},
                                           TypeCheckCase{"ComboItem3DoesNotExist", ComboFourth, 14, E_INVALIDARG},
                                           TypeCheckCase{"TextIntoTheEditText", SetText, 13, S_OK},
                                           TypeCheckCase{"TextIntoThePassword", SetText, 3, S_OK},
                                           TypeCheckCase{"TextIntoAStatusLine", SetText, 7, E_INVALIDARG},
                                           TypeCheckCase{"CheckTheCheckbox", SetCheckbox, 12, S_OK},
                                           TypeCheckCase{"CheckTheCombo", SetCheckbox, 14, E_INVALIDARG},
                                           TypeCheckCase{"SelectInTheCombo", SelectCombo, 14, S_OK},
                                           TypeCheckCase{"SelectInTheEditText", SelectCombo, 13, E_INVALIDARG},
                                           TypeCheckCase{"ClickTheHelperLink", ClickLink, 5, E_INVALIDARG},
                                           TypeCheckCase{"ClickTheHideLink", ClickLink, 6, E_INVALIDARG},
                                           TypeCheckCase{"ClickAStatusLine", ClickLink, 7, E_INVALIDARG},
                                           TypeCheckCase{"ClickBeyondTheTable", ClickLink, 15, E_INVALIDARG}),
                         [](const ::testing::TestParamInfo<TypeCheckCase>& param) {
                           return std::string(param.param.name);
                         });

// The sign-in and lock screens run as SYSTEM where nobody need have signed in: the link only asks
// for the update task, never for anything with a window.
TEST_F(Tile, TheUpdateLinkOnlyAsksForTheUpdateTaskAndTheOthersDoNot) {
  for (const CREDENTIAL_PROVIDER_USAGE_SCENARIO scenario : {CPUS_LOGON, CPUS_UNLOCK_WORKSTATION}) {
    standin::ClearScheduledTasks();
    standin::ClearJournal();
    auto* idle = new CSampleCredential;
    const auto tile = ComPtr<ICredentialProviderCredential>::Attach(idle);
    ASSERT_EQ(idle->InitializeForUser(scenario, nullptr, nullptr, 0), S_OK);
    EXPECT_EQ(tile->CommandLinkClicked(kHelperLinkField), E_INVALIDARG);
    EXPECT_EQ(UpdateTaskRuns(), 0);
    EXPECT_EQ(tile->CommandLinkClicked(kUpdateLinkField), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND))
        << "no task registered: the click fails alone";
    standin::RegisterScheduledTask("\\Tavrin\\Update");
    standin::ClearJournal();
    EXPECT_EQ(tile->CommandLinkClicked(kUpdateLinkField), S_OK);
    // The click's one call: nothing else (no library, no window) is reached.
    EXPECT_EQ(standin::Journal(), (std::vector<std::string>{"RunScheduledTask \\Tavrin\\Update"})) << scenario;
  }
}

// Seconds since midnight of an "HH:MM:SS" text.
int SecondsOfDay(const std::string& text) {
  int hours = -1;
  int minutes = -1;
  int seconds = -1;
  if (std::sscanf(text.c_str(), "%2d:%2d:%2d", &hours, &minutes, &seconds) != 3) return -1;
  return hours * 3600 + minutes * 60 + seconds;
}

TEST_F(Tile, PairingAtThePcIsOpenedByItsLinkAndShownUntilItCloses) {
  std::chrono::steady_clock::time_point now{};
  PairingWindow window(PairingMode::AtThePc, PairingWindowTiming{kPairingWindowLength, [&] { return now; }});
  auto* idle = new CSampleCredential;
  const auto tile = ComPtr<ICredentialProviderCredential>::Attach(idle);
  ASSERT_EQ(idle->InitializeForUser(CPUS_LOGON, nullptr, nullptr, 0), S_OK);
  ASSERT_EQ(idle->OfferPairing(&window), S_OK);
  CREDENTIAL_PROVIDER_FIELD_STATE state = CPFS_HIDDEN;
  CREDENTIAL_PROVIDER_FIELD_INTERACTIVE_STATE interactive = CPFIS_DISABLED;
  ASSERT_EQ(tile->GetFieldState(kHelperLinkField, &state, &interactive), S_OK);
  EXPECT_EQ(state, CPFS_DISPLAY_IN_SELECTED_TILE);
  EXPECT_EQ(FieldText(tile.Get(), kHelperLinkField), u"Pair a phone");
  EXPECT_EQ(FieldText(tile.Get(), kSpareTextField), u"") << "not open before the click";
  EXPECT_EQ(FieldText(tile.Get(), kUpdateLinkField), u"Check for updates");

  FakeCredentialEvents tileEvents;
  ASSERT_EQ(tile->Advise(&tileEvents), S_OK);
  std::tm before{};
  ASSERT_TRUE(LocalTimeNow(before));
  ASSERT_EQ(tile->CommandLinkClicked(kHelperLinkField), S_OK);
  EXPECT_EQ(window.TimeLeft(), kPairingWindowLength);
  EXPECT_EQ(UpdateTaskRuns(), 0);
  const std::string shown = ToUtf8(FieldText(tile.Get(), kSpareTextField));
  const std::string opening = "Pairing a phone is open until ";
  ASSERT_EQ(shown.rfind(opening, 0), 0u) << shown;
  EXPECT_NE(shown.find("certificate SHA above"), std::string::npos) << shown;
  // Two minutes from the click, in whole seconds, never later than the window closes.
  const int expected = (before.tm_hour * 3600 + before.tm_min * 60 + before.tm_sec + 120) % 86400;
  const int closes = SecondsOfDay(shown.substr(opening.size(), 8));
  EXPECT_TRUE(closes == expected || closes == (expected + 1) % 86400) << shown;
  ASSERT_EQ(tileEvents.fieldStrings.size(), 1u) << "LogonUI is shown the text at once";
  EXPECT_EQ(tileEvents.fieldStrings[0], (std::pair<DWORD, WideString>{kSpareTextField, FieldText(tile.Get(), 10)}));
  ASSERT_EQ(tile->UnAdvise(), S_OK);

  now += kPairingWindowLength;
  auto* later = new CSampleCredential;
  const auto rebuilt = ComPtr<ICredentialProviderCredential>::Attach(later);
  ASSERT_EQ(later->InitializeForUser(CPUS_LOGON, nullptr, nullptr, 0), S_OK);
  ASSERT_EQ(later->OfferPairing(&window), S_OK);
  EXPECT_EQ(FieldText(rebuilt.Get(), kSpareTextField), u"") << "the tile built after it closed says nothing of it";
}

TEST_F(Tile, TheCheckboxKeepsItsState) {
  const auto tile = Make(TileKind::Idle);
  ASSERT_EQ(tile->SetCheckboxValue(kCheckboxField, TRUE), S_OK);
  BOOL checked = FALSE;
  LPWSTR label = nullptr;
  ASSERT_EQ(tile->GetCheckboxValue(kCheckboxField, &checked, &label), S_OK);
  EXPECT_EQ(checked, TRUE);
  CoTaskMemFree(label);
}

TEST_F(Tile, DeselectingClearsThePasswordAndTellsLogonUi) {
  FakeCredentialEvents tileEvents;
  const auto tile = Make(TileKind::Account);
  ASSERT_EQ(tile->Advise(&tileEvents), S_OK);
  ASSERT_EQ(tile->SetStringValue(kPasswordField, TAVRIN_WIDE("typed secret")), S_OK);
  EXPECT_EQ(tile->SetDeselected(), S_OK);
  EXPECT_EQ(FieldText(tile.Get(), kPasswordField), u"");
  ASSERT_EQ(tileEvents.fieldStrings.size(), 1u);
  EXPECT_EQ(tileEvents.fieldStrings[0].first, kPasswordField);
  EXPECT_EQ(tileEvents.fieldStrings[0].second, u"");
  EXPECT_EQ(tile->UnAdvise(), S_OK);
  EXPECT_EQ(tileEvents.references.load(), 1u);
}

TEST_F(Tile, AFailedLogonClearsWhatLogonUiShowsButNotTheField) {
  FakeCredentialEvents tileEvents;
  const auto tile = Make(TileKind::Account);
  ASSERT_EQ(tile->Advise(&tileEvents), S_OK);
  ASSERT_EQ(tile->SetStringValue(kPasswordField, TAVRIN_WIDE("typed")), S_OK);
  LPWSTR statusText = reinterpret_cast<LPWSTR>(&statusText);
  CREDENTIAL_PROVIDER_STATUS_ICON icon = CPSI_ERROR;
  EXPECT_EQ(tile->ReportResult(0, 0, &statusText, &icon), S_OK);
  EXPECT_EQ(statusText, nullptr);
  EXPECT_EQ(icon, CPSI_NONE);
  EXPECT_TRUE(tileEvents.fieldStrings.empty()) << "a success leaves the password field alone";
  const auto wrongPassword = static_cast<NTSTATUS>(0xC000006Du);
  EXPECT_EQ(tile->ReportResult(wrongPassword, 0, &statusText, &icon), S_OK);
  ASSERT_EQ(tileEvents.fieldStrings.size(), 1u);
  EXPECT_EQ(tileEvents.fieldStrings[0], std::make_pair(static_cast<DWORD>(kPasswordField), WideString()));
  EXPECT_EQ(FieldText(tile.Get(), kPasswordField), u"typed");
  tile->UnAdvise();
}

TEST_F(Tile, AdviseNeedsTheSecondEventsInterface) {
  FakeCredentialEvents firstOnly(false);
  FakeCredentialEvents both;
  const auto tile = Make(TileKind::Idle);
  ASSERT_EQ(tile->Advise(&both), S_OK);
  EXPECT_EQ(both.references.load(), 2u);
  EXPECT_EQ(tile->Advise(&firstOnly), E_NOINTERFACE);
  EXPECT_EQ(both.references.load(), 1u) << "the sink held before is released";
  EXPECT_EQ(firstOnly.references.load(), 1u);
  EXPECT_EQ(tile->SetDeselected(), S_OK) << "no sink to tell";
}

TEST_F(Tile, OnlyAUserTileHasASid) {
  for (const TileKind kind : {TileKind::Idle, TileKind::Account}) EXPECT_EQ(UserSid(Make(kind).Get()), u"<none>");
  EXPECT_EQ(UserSid(Make(TileKind::User).Get()), u"S-1-5-21-7-1001");
}

TEST_F(Tile, SelectingNeverAsksForAutoLogon) {
  const auto tile = Make(TileKind::Account);
  BOOL autoLogon = TRUE;
  EXPECT_EQ(tile->SetSelected(&autoLogon), S_OK);
  EXPECT_EQ(autoLogon, FALSE);
}

TEST_F(Tile, FieldOptions) {
  const auto tile = Make(TileKind::Idle);
  ComPtr<ICredentialProviderCredentialWithFieldOptions> options;
  ASSERT_EQ(tile->QueryInterface(IID_ICredentialProviderCredentialWithFieldOptions, options.ReceiveVoid()), S_OK);
  const std::pair<DWORD, CREDENTIAL_PROVIDER_CREDENTIAL_FIELD_OPTIONS> expected[] = {
      {kPasswordField, CPCFO_ENABLE_PASSWORD_REVEAL},
      {kImageField, CPCFO_ENABLE_TOUCH_KEYBOARD_AUTO_INVOKE},
      {kEditTextField, CPCFO_NONE},
      {40, CPCFO_NONE},
  };
  for (const auto& [id, option] : expected) {
    CREDENTIAL_PROVIDER_CREDENTIAL_FIELD_OPTIONS got = CPCFO_IS_EMAIL_ADDRESS;
    EXPECT_EQ(options->GetFieldOptions(id, &got), S_OK);
    EXPECT_EQ(got, option) << id;
  }
}

TEST_F(Tile, AnswersItsThreeInterfacesAndOneIdentity) {
  const auto tile = Make(TileKind::Idle);
  ComPtr<IUnknown> identity;
  ASSERT_EQ(tile->QueryInterface(IID_IUnknown, identity.ReceiveVoid()), S_OK);
  for (const IID* iid : {&IID_ICredentialProviderCredential, &IID_ICredentialProviderCredential2,
                         &IID_ICredentialProviderCredentialWithFieldOptions}) {
    ComPtr<IUnknown> asked;
    ASSERT_EQ(tile->QueryInterface(*iid, asked.ReceiveVoid()), S_OK);
    ComPtr<IUnknown> back;
    ASSERT_EQ(asked->QueryInterface(IID_IUnknown, back.ReceiveVoid()), S_OK);
    EXPECT_EQ(back.Get(), identity.Get());
  }
  void* other = &other;
  EXPECT_EQ(tile->QueryInterface(IID_ICredentialProvider, &other), E_NOINTERFACE);
  EXPECT_EQ(other, nullptr);
}

TEST_F(Tile, TheImageIsBitmap101OfTheModule) {
  const auto tile = Make(TileKind::Idle);
  HBITMAP bitmap = nullptr;
  ASSERT_EQ(tile->GetBitmapValue(kImageField, &bitmap), S_OK);
  BITMAP info{};
  ASSERT_EQ(GetObjectW(bitmap, sizeof info, &info), static_cast<int>(sizeof info));
  EXPECT_EQ(info.bmWidth, 192);
  EXPECT_EQ(info.bmHeight, 192);
  EXPECT_EQ(info.bmBitsPixel, 24);
  EXPECT_TRUE(DeleteObject(bitmap)) << "LogonUI owns the bitmap";

  bitmap = reinterpret_cast<HBITMAP>(&bitmap);
  EXPECT_EQ(tile->GetBitmapValue(kTooltipField, &bitmap), E_INVALIDARG);
  EXPECT_EQ(bitmap, nullptr);
  standin::InjectFault(standin::Call::LoadBitmapW, {ERROR_RESOURCE_NAME_NOT_FOUND});
  EXPECT_EQ(tile->GetBitmapValue(kImageField, &bitmap), HRESULT_FROM_WIN32(ERROR_RESOURCE_NAME_NOT_FOUND));
  EXPECT_EQ(bitmap, nullptr);
  EXPECT_EQ(standin::LiveBitmaps(), 0u);
}

TEST_F(Tile, EveryFailedInitialisationGivesBackWhatItCopied) {
  for (const TileKind kind : {TileKind::Idle, TileKind::User, TileKind::Account}) {
    for (unsigned skip = 0;; ++skip) {
      standin::InjectFault(standin::Call::SHStrDupW, {static_cast<std::uint32_t>(E_OUTOFMEMORY)}, skip);
      ComPtr<CSampleCredential> tile = ComPtr<CSampleCredential>::Attach(new CSampleCredential);
      HRESULT hr = E_FAIL;
      if (kind == TileKind::Account) {
        hr = tile->InitializeForAccount(CPUS_UNLOCK_WORKSTATION, TAVRIN_WIDE("bob"), TAVRIN_WIDE("CORP"), nullptr, 0);
      } else {
        hr = tile->InitializeForUser(CPUS_UNLOCK_WORKSTATION, kind == TileKind::User ? &alice : nullptr, nullptr, 0);
      }
      tile.Reset();
      standin::ClearFaults();
      if (SUCCEEDED(hr)) break;
      EXPECT_EQ(hr, E_OUTOFMEMORY) << "copy " << skip;
      ASSERT_LT(skip, 100u);
    }
  }
  EXPECT_EQ(alice.references.load(), 1u);
}

}  // namespace
}  // namespace tavrin::testing
