#include "surface_names.h"

#include <cstdio>

#include "logon_failures.h"
#include "windows_passwords.h"

namespace tavrin::logonui {

namespace {

std::string Unnamed(const char* prefix, long value) { return std::string(prefix) + std::to_string(value); }

}  // namespace

std::string FieldTypeName(CREDENTIAL_PROVIDER_FIELD_TYPE type) {
  switch (type) {
    case CPFT_INVALID:
      return "CPFT_INVALID";
    case CPFT_LARGE_TEXT:
      return "CPFT_LARGE_TEXT";
    case CPFT_SMALL_TEXT:
      return "CPFT_SMALL_TEXT";
    case CPFT_COMMAND_LINK:
      return "CPFT_COMMAND_LINK";
    case CPFT_EDIT_TEXT:
      return "CPFT_EDIT_TEXT";
    case CPFT_PASSWORD_TEXT:
      return "CPFT_PASSWORD_TEXT";
    case CPFT_TILE_IMAGE:
      return "CPFT_TILE_IMAGE";
    case CPFT_CHECKBOX:
      return "CPFT_CHECKBOX";
    case CPFT_COMBOBOX:
      return "CPFT_COMBOBOX";
    case CPFT_SUBMIT_BUTTON:
      return "CPFT_SUBMIT_BUTTON";
  }
  return Unnamed("CPFT_", static_cast<long>(type));
}

std::string FieldStateName(CREDENTIAL_PROVIDER_FIELD_STATE state) {
  switch (state) {
    case CPFS_HIDDEN:
      return "CPFS_HIDDEN";
    case CPFS_DISPLAY_IN_SELECTED_TILE:
      return "CPFS_DISPLAY_IN_SELECTED_TILE";
    case CPFS_DISPLAY_IN_DESELECTED_TILE:
      return "CPFS_DISPLAY_IN_DESELECTED_TILE";
    case CPFS_DISPLAY_IN_BOTH:
      return "CPFS_DISPLAY_IN_BOTH";
  }
  return Unnamed("CPFS_", static_cast<long>(state));
}

std::string InteractiveStateName(CREDENTIAL_PROVIDER_FIELD_INTERACTIVE_STATE state) {
  switch (state) {
    case CPFIS_NONE:
      return "CPFIS_NONE";
    case CPFIS_READONLY:
      return "CPFIS_READONLY";
    case CPFIS_DISABLED:
      return "CPFIS_DISABLED";
    case CPFIS_FOCUSED:
      return "CPFIS_FOCUSED";
  }
  return Unnamed("CPFIS_", static_cast<long>(state));
}

std::string SerializationResponseName(CREDENTIAL_PROVIDER_GET_SERIALIZATION_RESPONSE response) {
  switch (response) {
    case CPGSR_NO_CREDENTIAL_NOT_FINISHED:
      return "CPGSR_NO_CREDENTIAL_NOT_FINISHED";
    case CPGSR_NO_CREDENTIAL_FINISHED:
      return "CPGSR_NO_CREDENTIAL_FINISHED";
    case CPGSR_RETURN_CREDENTIAL_FINISHED:
      return "CPGSR_RETURN_CREDENTIAL_FINISHED";
    case CPGSR_RETURN_NO_CREDENTIAL_FINISHED:
      return "CPGSR_RETURN_NO_CREDENTIAL_FINISHED";
  }
  return Unnamed("CPGSR_", static_cast<long>(response));
}

std::string StatusIconName(CREDENTIAL_PROVIDER_STATUS_ICON icon) {
  switch (icon) {
    case CPSI_NONE:
      return "CPSI_NONE";
    case CPSI_ERROR:
      return "CPSI_ERROR";
    case CPSI_WARNING:
      return "CPSI_WARNING";
    case CPSI_SUCCESS:
      return "CPSI_SUCCESS";
  }
  return Unnamed("CPSI_", static_cast<long>(icon));
}

std::string NtStatusName(NTSTATUS status) {
  const std::string_view name = LogonStatusName(status);
  return name.empty() ? std::string("NTSTATUS") : std::string(name);
}

std::string HresultText(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
  return text;
}

std::string GuidText(const GUID& guid) {
  char text[40];
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                static_cast<unsigned>(guid.Data1), guid.Data2, guid.Data3, guid.Data4[0], guid.Data4[1], guid.Data4[2],
                guid.Data4[3], guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7]);
  return text;
}

}  // namespace tavrin::logonui
