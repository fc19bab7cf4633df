// The Pairing setting at the pinning: Open pins every new phone, Off none (a pinned phone still
// matches), AtThePc one per opening of the tile's window while it lasts; the refusals' log lines,
// and the waits the tile's watch makes on the window.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "certificates/device_certificates.h"
#include "certificates/pairing_window.h"
#include "support/data_folder.h"
#include "support/device_pinning.h"
#include "support/test_tls.h"
#include "support/wide_path.h"

namespace tavrin {
namespace {

namespace fs = std::filesystem;
using std::chrono::minutes;
using std::chrono::seconds;
using testing::WidePath;

class PairingWindowTest : public ::testing::Test {
 protected:
  // The pinned certificates of the data folder, asking window.
  DeviceCertificates Devices(PairingWindow& window) {
    return DeviceCertificates(
        WidePath(data.devices()), testing::kUnlimitedPairing, [this] { return now; }, &window);
  }
  PairingWindowTiming Timing() {
    return PairingWindowTiming{kPairingWindowLength, [this] { return now; }};
  }
  std::size_t LogCount(const std::string& line) const {
    const std::string log = data.Log();
    std::size_t n = 0;
    for (std::size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++n;
    return n;
  }

  testing::ScopedDataFolder data;
  std::chrono::steady_clock::time_point now{};
  testing::TestIdentity phone;
  testing::TestIdentity otherPhone;
};

TEST_F(PairingWindowTest, OpenPinsEveryNewPhoneAndHasNoWindowToOpen) {
  PairingWindow window(PairingMode::Open, Timing());
  DeviceCertificates devices = Devices(window);
  EXPECT_FALSE(window.Open());
  EXPECT_FALSE(window.TimeLeft());
  EXPECT_EQ(devices.Pin("phone-1", phone.certificate.get()), PinResult::Pinned);
  EXPECT_EQ(devices.Pin("phone-2", phone.certificate.get()), PinResult::Pinned);
  EXPECT_EQ(window.State(), 0u) << "nothing for a watch to tell";
}

TEST_F(PairingWindowTest, OffPinsNoNewPhoneAndLetsAPinnedPhoneMatch) {
  ASSERT_TRUE(testing::PinOrMatch("paired-before", phone.certificate.get()));
  PairingWindow window(PairingMode::Off, Timing());
  DeviceCertificates devices = Devices(window);
  EXPECT_FALSE(window.Open()) << "no tile opens what the setting closes";
  EXPECT_EQ(devices.Pin("paired-before", phone.certificate.get()), PinResult::Matched);
  EXPECT_EQ(devices.Pin("paired-before", otherPhone.certificate.get()), PinResult::Refused);
  EXPECT_EQ(devices.Pin("new", phone.certificate.get()), PinResult::Closed);
  EXPECT_EQ(devices.Pin("new", phone.certificate.get()), PinResult::Closed);
  // A pinned file left unusable by a crash is no pinning: writing over it is a new pairing too.
  fs::create_directories(data.devices() / "damaged");
  testing::WriteWholeFile(data.devices() / "damaged" / "certificate.pem", "");
  EXPECT_EQ(devices.Pin("damaged", phone.certificate.get()), PinResult::Closed);
  EXPECT_FALSE(fs::exists(data.devices() / "new"));
  EXPECT_EQ(LogCount("New pairing refused: pairing of new phones is off"), 1u) << "once a minute: " << data.Log();
  now += minutes(1);
  EXPECT_EQ(devices.Pin("new", phone.certificate.get()), PinResult::Closed);
  EXPECT_EQ(LogCount("New pairing refused: pairing of new phones is off"), 2u);
}

TEST_F(PairingWindowTest, AtThePcPinsOnePhonePerOpeningWithinTwoMinutes) {
  PairingWindow window(PairingMode::AtThePc, Timing());
  DeviceCertificates devices = Devices(window);
  EXPECT_EQ(devices.Pin("phone-1", phone.certificate.get()), PinResult::Closed) << "before the click";
  EXPECT_EQ(LogCount("New pairing refused: pairing is not open at the PC"), 1u) << data.Log();

  ASSERT_TRUE(window.Open());
  EXPECT_EQ(window.TimeLeft(), kPairingWindowLength);
  now += seconds(30);
  EXPECT_EQ(window.TimeLeft(), minutes(2) - seconds(30));
  EXPECT_EQ(devices.Pin("phone-1", phone.certificate.get()), PinResult::Pinned);
  EXPECT_FALSE(window.TimeLeft()) << "the pairing that completes closes it";
  EXPECT_EQ(devices.Pin("phone-2", otherPhone.certificate.get()), PinResult::Closed) << "one phone per opening";
  EXPECT_EQ(devices.Pin("phone-1", phone.certificate.get()), PinResult::Matched) << "the paired phone pairs again";

  // A refusal for another reason leaves the window open for the phone that is awaited.
  ASSERT_TRUE(window.Open());
  EXPECT_EQ(devices.Pin("phone-1", otherPhone.certificate.get()), PinResult::Refused);
  EXPECT_TRUE(window.TimeLeft());

  ASSERT_TRUE(window.Open());
  now += minutes(2);
  EXPECT_FALSE(window.TimeLeft()) << "two minutes after the click";
  EXPECT_EQ(devices.Pin("phone-2", otherPhone.certificate.get()), PinResult::Closed);

  ASSERT_TRUE(window.Open());
  now += minutes(1);
  ASSERT_TRUE(window.Open()) << "a second click counts from itself";
  now += minutes(1) + seconds(59);
  EXPECT_EQ(devices.Pin("phone-2", otherPhone.certificate.get()), PinResult::Pinned);
}

TEST_F(PairingWindowTest, EachOpeningAndClosingEndsAWait) {
  PairingWindow window(PairingMode::AtThePc, Timing());
  const std::uint64_t closed = window.State();
  ASSERT_TRUE(window.Open());
  const auto opened = window.AwaitChange(closed);
  ASSERT_TRUE(opened);
  window.NewPhonePinned();
  const auto paired = window.AwaitChange(*opened);
  ASSERT_TRUE(paired);
  window.NewPhonePinned();
  EXPECT_EQ(window.State(), *paired) << "a closed window does not close again";
  ASSERT_TRUE(window.Open());
  now += kPairingWindowLength;
  EXPECT_NE(window.AwaitChange(*paired + 1), std::nullopt) << "its time ran out";

  std::thread stopper([&] { window.StopWaiting(); });
  EXPECT_EQ(window.AwaitChange(window.State()), std::nullopt);
  stopper.join();
}

TEST_F(PairingWindowTest, AWaitEndsWhenTheWindowsTimeRunsOutOnTheSteadyClock) {
  PairingWindow window(PairingMode::AtThePc, PairingWindowTiming{std::chrono::milliseconds(20)});
  ASSERT_TRUE(window.Open());
  const std::uint64_t open = window.State();
  const auto expired = window.AwaitChange(open);
  ASSERT_TRUE(expired);
  EXPECT_FALSE(window.TimeLeft());
}

}  // namespace
}  // namespace tavrin
