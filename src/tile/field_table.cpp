#include "tile/field_table.h"

#include "platform/com/com_api.h"
#include "platform/winapi/windows_text.h"

namespace tavrin {

namespace {

// The labels of fields 7 to 10 end with a blank; 8 and 10, and 6 and 11, share their label.
const TileFieldRow kTileFields[kTileFieldCount] = {
    {CPFT_TILE_IMAGE, TAVRIN_WIDE("Image"), &CPFG_CREDENTIAL_PROVIDER_LOGO, CPFS_DISPLAY_IN_BOTH, CPFIS_NONE, nullptr,
     nullptr},
    {CPFT_SMALL_TEXT, TAVRIN_WIDE("Tooltip"), &CPFG_CREDENTIAL_PROVIDER_LABEL, CPFS_HIDDEN, CPFIS_NONE,
     TAVRIN_WIDE("Tavrin"), TAVRIN_WIDE("Sample Credential")},
    {CPFT_LARGE_TEXT, TAVRIN_WIDE("Sample Credential Provider"), nullptr, CPFS_DISPLAY_IN_BOTH, CPFIS_NONE,
     TAVRIN_WIDE("Tavrin"), TAVRIN_WIDE("Sample Credential Provider")},
    {CPFT_PASSWORD_TEXT, TAVRIN_WIDE("Password text"), nullptr, CPFS_HIDDEN, CPFIS_FOCUSED, TAVRIN_WIDE(""),
     TAVRIN_WIDE("")},
    {CPFT_SUBMIT_BUTTON, TAVRIN_WIDE("Submit"), nullptr, CPFS_HIDDEN, CPFIS_NONE, TAVRIN_WIDE("Submit"),
     TAVRIN_WIDE("Submit")},
    {CPFT_COMMAND_LINK, TAVRIN_WIDE("Launch helper window"), nullptr, CPFS_HIDDEN, CPFIS_NONE,
     TAVRIN_WIDE("Check for updates"), TAVRIN_WIDE("Check for updates")},
    {CPFT_COMMAND_LINK, TAVRIN_WIDE("Hide additional controls"), nullptr, CPFS_HIDDEN, CPFIS_NONE,
     TAVRIN_WIDE("Hide additional controls"), TAVRIN_WIDE("Hide additional controls")},
    {CPFT_SMALL_TEXT, TAVRIN_WIDE("Full name: "), nullptr, CPFS_DISPLAY_IN_SELECTED_TILE, CPFIS_NONE,
     TAVRIN_WIDE("The module is active!"), TAVRIN_WIDE("User Name is NULL")},
    {CPFT_SMALL_TEXT, TAVRIN_WIDE("Display name: "), nullptr, CPFS_DISPLAY_IN_SELECTED_TILE, CPFIS_NONE, nullptr,
     TAVRIN_WIDE("Display Name is NULL")},
    {CPFT_SMALL_TEXT, TAVRIN_WIDE("Logon status: "), nullptr, CPFS_DISPLAY_IN_SELECTED_TILE, CPFIS_NONE, nullptr,
     TAVRIN_WIDE("Logon Status is NULL")},
    {CPFT_SMALL_TEXT, TAVRIN_WIDE("Display name: "), nullptr, CPFS_DISPLAY_IN_SELECTED_TILE, CPFIS_NONE,
     TAVRIN_WIDE(""), TAVRIN_WIDE("")},
    {CPFT_COMMAND_LINK, TAVRIN_WIDE("Hide additional controls"), nullptr, CPFS_DISPLAY_IN_SELECTED_TILE, CPFIS_NONE,
     TAVRIN_WIDE("Check for updates"), TAVRIN_WIDE("Check for updates")},
    {CPFT_CHECKBOX, TAVRIN_WIDE("Checkbox"), nullptr, CPFS_HIDDEN, CPFIS_NONE, TAVRIN_WIDE("Checkbox"),
     TAVRIN_WIDE("Checkbox")},
    {CPFT_EDIT_TEXT, TAVRIN_WIDE("Edit text"), nullptr, CPFS_HIDDEN, CPFIS_NONE, TAVRIN_WIDE("Edit Text"),
     TAVRIN_WIDE("Edit Text")},
    {CPFT_COMBOBOX, TAVRIN_WIDE("Combobox"), nullptr, CPFS_HIDDEN, CPFIS_NONE, TAVRIN_WIDE("Combobox"),
     TAVRIN_WIDE("Combobox")},
};

const PCWSTR kComboboxItems[kComboboxItemCount] = {TAVRIN_WIDE("First"), TAVRIN_WIDE("Second"), TAVRIN_WIDE("Third")};

constexpr GUID kNullGuid = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};

}  // namespace

const TileFieldRow& TileField(DWORD id) noexcept { return kTileFields[id]; }

PCWSTR ComboboxItem(DWORD item) noexcept { return item < kComboboxItemCount ? kComboboxItems[item] : nullptr; }

HRESULT CopyFieldDescriptor(DWORD id, CREDENTIAL_PROVIDER_FIELD_DESCRIPTOR& descriptor) noexcept {
  const TileFieldRow& row = kTileFields[id];
  descriptor.dwFieldID = id;
  descriptor.cpft = row.type;
  descriptor.guidFieldType = row.typeGuid != nullptr ? *row.typeGuid : kNullGuid;
  descriptor.pszLabel = nullptr;
  return row.label == nullptr ? S_OK : SHStrDupW(row.label, &descriptor.pszLabel);
}

}  // namespace tavrin
