#pragma once
#include <vector>

#include "platform/com/credential_provider.h"
#include "user_spec.h"

namespace tavrin::logonui {

// The account provider the host reports for an online user: any identifier other than
// Identity_LocalUserProvider marks a user that is not a local account.
// {B16898C6-A148-4967-9171-64D755DA8520}
inline constexpr GUID kOnlineUserProviderId = {
    0xB16898C6, 0xA148, 0x4967, {0x91, 0x71, 0x64, 0xD7, 0x55, 0xDA, 0x85, 0x20}};

// The user array LogonUI hands a provider through SetUserArray, made of the --user specs. The
// caller owns the one reference returned; null when memory runs out.
ICredentialProviderUserArray* MakeUserArray(const std::vector<WindowsUserSpec>& users);

}  // namespace tavrin::logonui
