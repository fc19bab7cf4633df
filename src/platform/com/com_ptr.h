#pragma once
// The owning pointer of one COM reference, for the module, its hosts and its tests.
#include <cstddef>
#include <utility>

#include "platform/com/unknown.h"

namespace tavrin {

// Owns one reference: released when the pointer goes, is reset or takes another. Moves, never
// copies; a second reference is taken with Share.
template <typename Interface>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(std::nullptr_t) noexcept {}
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  ComPtr(ComPtr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  ComPtr& operator=(ComPtr&& other) noexcept {
    if (this != &other) Reset(std::exchange(other.p_, nullptr));
    return *this;
  }
  ~ComPtr() { Reset(); }

  // Takes over a reference the caller already owns.
  static ComPtr Attach(Interface* p) noexcept {
    ComPtr owned;
    owned.p_ = p;
    return owned;
  }
  // Takes a reference of its own to an object the caller only lends (a COM in parameter).
  static ComPtr Share(Interface* p) noexcept {
    if (p != nullptr) p->AddRef();
    return Attach(p);
  }

  // Releases what was held and takes over p's reference.
  void Reset(Interface* p = nullptr) noexcept {
    Interface* old = std::exchange(p_, p);
    if (old != nullptr) old->Release();
  }
  // Hands the reference to the caller (a COM out parameter), who releases it.
  Interface* Detach() noexcept { return std::exchange(p_, nullptr); }

  // The out parameter of a call that hands a new reference; releases what was held.
  Interface** Receive() noexcept {
    Reset();
    return &p_;
  }
  void** ReceiveVoid() noexcept { return reinterpret_cast<void**>(Receive()); }

  Interface* Get() const noexcept { return p_; }
  Interface* operator->() const noexcept { return p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }
  friend bool operator==(const ComPtr& p, std::nullptr_t) noexcept { return p.p_ == nullptr; }

 private:
  Interface* p_ = nullptr;
};

}  // namespace tavrin
