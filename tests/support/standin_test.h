#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "platform/com/com_api.h"
#include "platform/posix/standin/standin.h"
#include "platform/winapi/windows_text.h"

namespace tavrin::testing {

// Starts each test with the stand-in runtime at rest (no faults, empty journal and tables) and fails
// it when it leaves a CoTaskMemAlloc block or an LSA handle behind: every failure path must give
// back what it was handed.
class StandinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    standin::ResetAll();
    allocations_ = standin::OutstandingAllocations();
    lsaHandles_ = standin::OpenLsaHandles();
  }
  void TearDown() override {
    standin::ResetAll();
    EXPECT_EQ(standin::OutstandingAllocations(), allocations_) << "CoTaskMemAlloc memory was not freed";
    EXPECT_EQ(standin::OpenLsaHandles(), lsaHandles_) << "an LSA handle was not given back";
  }

 private:
  std::size_t allocations_ = 0;
  std::size_t lsaHandles_ = 0;
};

// A CoTaskMemAlloc text a test owns.
struct CoTaskMemDeleter {
  void operator()(void* p) const noexcept { CoTaskMemFree(p); }
};
using CoTaskText = std::unique_ptr<WCHAR, CoTaskMemDeleter>;

inline WideString TextOf(PCWSTR text) { return ToWideString(text); }

// Sets (or, with nullopt, unsets) an environment variable for one scope.
class ScopedEnvironment {
 public:
  ScopedEnvironment(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;
  ~ScopedEnvironment() {
    if (old_) {
      ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace tavrin::testing
