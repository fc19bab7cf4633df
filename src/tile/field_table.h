#pragma once
// The tile's 15 fields: what the provider describes (GetFieldDescriptorAt) and what every tile copies
// when it is initialised. Field identifiers equal their positions.
#include "platform/com/credential_provider.h"

namespace tavrin {

enum TileFieldId : DWORD {
  kImageField = 0,
  kTooltipField = 1,
  kTitleField = 2,
  kPasswordField = 3,
  kSubmitField = 4,
  kHelperLinkField = 5,
  kHideControlsLinkField = 6,
  kStatusField = 7,
  kFingerprintFirstField = 8,
  kFingerprintSecondField = 9,
  kSpareTextField = 10,
  kUpdateLinkField = 11,
  kCheckboxField = 12,
  kEditTextField = 13,
  kComboboxField = 14,
};
inline constexpr DWORD kTileFieldCount = 15;

struct TileFieldRow {
  CREDENTIAL_PROVIDER_FIELD_TYPE type;
  PCWSTR label;
  const GUID* typeGuid;  // null: the null GUID
  CREDENTIAL_PROVIDER_FIELD_STATE state;
  CREDENTIAL_PROVIDER_FIELD_INTERACTIVE_STATE interactiveState;
  PCWSTR userValue;     // the value for a Windows user or the idle tile; null: set otherwise
  PCWSTR accountValue;  // the value for a handed-over account; null: no text
};

// The row of a field identifier below kTileFieldCount.
const TileFieldRow& TileField(DWORD id) noexcept;

// The hidden combo box's items, in order.
inline constexpr DWORD kComboboxItemCount = 3;
PCWSTR ComboboxItem(DWORD item) noexcept;

// Fills a descriptor from the table: identifier, type and type GUID, and a SHStrDupW copy of the
// label that the caller frees. The copy's failure is the result, with the label null.
HRESULT CopyFieldDescriptor(DWORD id, CREDENTIAL_PROVIDER_FIELD_DESCRIPTOR& descriptor) noexcept;

}  // namespace tavrin
