#pragma once
#include <string>

#include "platform/wide_text.h"

namespace tavrin {

// What each phone has proven: the accounts it has logged on. The hand-off asks before it admits an
// unlock and tells after a successful logon; the phone is the uuid its connection proved, the
// account as PackedAccount spells it. Kept across processes by whoever implements it.
class LogonProofs {
 public:
  virtual bool HasLoggedOn(const std::string& phone, const WideString& account) = 0;
  virtual void NoteLoggedOn(const std::string& phone, const WideString& account) = 0;

 protected:
  ~LogonProofs() = default;
};

}  // namespace tavrin
