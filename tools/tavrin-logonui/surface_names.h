#pragma once
#include <string>

#include "platform/com/credential_provider.h"

namespace tavrin::logonui {

// The credential-provider values as the documentation names them ("CPFT_TILE_IMAGE"); a value
// without a name shows as its number.
std::string FieldTypeName(CREDENTIAL_PROVIDER_FIELD_TYPE type);
std::string FieldStateName(CREDENTIAL_PROVIDER_FIELD_STATE state);
std::string InteractiveStateName(CREDENTIAL_PROVIDER_FIELD_INTERACTIVE_STATE state);
std::string SerializationResponseName(CREDENTIAL_PROVIDER_GET_SERIALIZATION_RESPONSE response);
std::string StatusIconName(CREDENTIAL_PROVIDER_STATUS_ICON icon);
// The NTSTATUS values a logon is answered with ("STATUS_LOGON_FAILURE"); others as "NTSTATUS".
std::string NtStatusName(NTSTATUS status);

// "0x8000FFFF": eight hexadecimal digits.
std::string HresultText(HRESULT hr);
// "{283412E9-B393-4DDB-9C07-18DC894B0977}": braced, uppercase.
std::string GuidText(const GUID& guid);

}  // namespace tavrin::logonui
