#pragma once
#include <utility>

#include "platform/com/unknown.h"

namespace tavrin::logonui {

// Owns one COM reference, as LogonUI holds its providers, credentials and users.
template <typename Interface>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  ComPtr(ComPtr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  ComPtr& operator=(ComPtr&& other) noexcept {
    if (this != &other) Reset(std::exchange(other.p_, nullptr));
    return *this;
  }
  ~ComPtr() { Reset(); }

  // Takes over a reference the caller already owns.
  static ComPtr Attach(Interface* p) {
    ComPtr owned;
    owned.p_ = p;
    return owned;
  }

  void Reset(Interface* p = nullptr) {
    Interface* old = std::exchange(p_, p);
    if (old != nullptr) old->Release();
  }

  // The out parameter of a call that hands a new reference; releases what was held.
  Interface** Receive() {
    Reset();
    return &p_;
  }
  void** ReceiveVoid() { return reinterpret_cast<void**>(Receive()); }

  Interface* Get() const { return p_; }
  Interface* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  Interface* p_ = nullptr;
};

}  // namespace tavrin::logonui
