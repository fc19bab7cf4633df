// The accounts the stand-in's account lookup knows, held once for the whole process.
#include <map>
#include <mutex>

#include "platform/posix/standin/standin.h"

namespace tavrin::standin {

namespace {

std::mutex accountsLock;
std::map<WideString, WideString> accounts;  // by ASCII-folded name

WideString Folded(WideString text) {
  for (char16_t& unit : text) {
    if (unit >= u'A' && unit <= u'Z') unit = static_cast<char16_t>(unit - u'A' + u'a');
  }
  return text;
}

}  // namespace

void AddAccount(const WideString& userName, const WideString& domain) {
  const std::lock_guard<std::mutex> guard(accountsLock);
  accounts[Folded(userName)] = domain;
}

void ClearAccounts() {
  const std::lock_guard<std::mutex> guard(accountsLock);
  accounts.clear();
}

std::optional<WideString> AccountDomainOf(const WideString& userName) {
  const std::lock_guard<std::mutex> guard(accountsLock);
  const auto found = accounts.find(Folded(userName));
  if (found == accounts.end()) return std::nullopt;
  return found->second;
}

}  // namespace tavrin::standin
