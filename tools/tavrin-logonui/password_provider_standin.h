#pragma once
#include "platform/com/credential_provider.h"

namespace tavrin::logonui {

// A class factory for a stand-in of Windows' password credential provider, for systems that have
// none (the Linux stand-in runtime, Wine): the module only checks that the class can be created.
// Null when out of memory; the caller owns the one reference.
IClassFactory* CreatePasswordProviderStandInFactory();

}  // namespace tavrin::logonui
