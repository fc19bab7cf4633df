#pragma once
#include "platform/wide_text.h"
#include "platform/winapi/windows_types.h"

namespace tavrin {

// The product folder's name under ProgramData: also the updater's application name and the tile's
// title.
inline constexpr char16_t kProductFolderName[] = u"Tavrin";

// Builds the module's folder texts from the ProgramData folder (SHGetKnownFolderPath) and creates
// the folders: the data folder for its owner only (it holds the module's private key), then its
// devices and logs sub-folders. Creation failures are not reported here: whatever later writes
// into a missing folder logs its own failure. The data folder and what it holds are then made
// owner-only (RestrictDataFolder), also when they existed before. Equal texts already stored stay
// in place, so server threads of an earlier provider may go on reading them.
//
// When ProgramData cannot be read, the texts are left as they are and nothing is created; the
// result is then SHGetKnownFolderPath's failure, unless an earlier creation in this process stored
// a data folder already (which is then used again).
HRESULT SetUpDataFolders() noexcept;

// Makes the data folder and everything in it owner-only, whoever made them and with whatever rights
// (an administrator who created the logging switch file first, an earlier version). A failure is
// logged and does not stop the provider.
void RestrictDataFolder() noexcept;

// The data folder, the separator and name, after creating that folder with default security (its
// result ignored: the folder may exist already).
WideString MakeDataSubFolder(const WideString& dataFolder, const char16_t* name);

}  // namespace tavrin
