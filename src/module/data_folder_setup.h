#pragma once
#include "platform/wide_text.h"
#include "platform/winapi/windows_types.h"

namespace tavrin {

// The product folder's name under ProgramData: also the updater's application name and the tile's
// title.
inline constexpr char16_t kProductFolderName[] = u"Tavrin";

// Finds the data folder from the ProgramData folder (SHGetKnownFolderPath) and stores its text, so
// settings kept there can be read; nothing is created or written. A data folder already set up in
// this process at the same place keeps all its texts (server threads of an earlier provider may go
// on reading them); otherwise only the data folder's own text is stored, and the devices, logs and
// logging switch texts stay empty until SetUpDataFolders, so no log line is written before then.
//
// When ProgramData cannot be read, the texts are left as they are; the result is then
// SHGetKnownFolderPath's failure, unless an earlier creation in this process stored a data folder
// already (which is then used again).
HRESULT LocateDataFolders() noexcept;

// Run at a logon or unlock screen, before anything is written: creates the data folder located
// before for its owner only (it holds the module's private key), then makes sure it is a real folder
// that belongs to the account the module runs as (ClaimFolder: taken back on Windows, refused
// otherwise), then the devices and logs sub-folders, each claimed the same way. Then the data folder
// and what it holds are made owner-only (RestrictDataFolder), also when they existed before, and
// all four texts are stored. A folder that cannot be made ours is logged nowhere (logging needs the
// folder) and fails the set-up with E_ACCESSDENIED: the module then keeps no file at all.
HRESULT SetUpDataFolders() noexcept;

// Makes the data folder and everything in it owner-only, whoever made them and with whatever rights
// (an administrator who created the logging switch file first, an earlier version). A failure is
// logged and does not stop the provider.
void RestrictDataFolder() noexcept;

// The data folder, the separator and name, after creating that folder with default security (its
// result ignored: the folder may exist already).
WideString MakeDataSubFolder(const WideString& dataFolder, const char16_t* name);

}  // namespace tavrin
