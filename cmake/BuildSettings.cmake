# Settings of the build, with their defaults in this one place: the credential provider's class
# identifier, the update feed the updater checks, the DSA public key that verifies updates, and the
# Bluetooth service class the phone application looks the module up by.
# Override any of them on the cmake command line (-DTAVRIN_PROVIDER_CLSID=...). They reach the code
# through the generated header base/build_settings.h (tavrin_generate_build_settings).

set(TAVRIN_PROVIDER_CLSID "283412E9-B393-4DDB-9C07-18DC894B0977" CACHE STRING
  "Class identifier of the credential provider, without braces")
set(TAVRIN_UPDATE_FEED_URL "https://updates.tavrin.example/windows_module_appcast.xml" CACHE STRING
  "HTTPS URL of the updater's appcast; its path is /windows_module_appcast.xml")
set(TAVRIN_UPDATE_DSA_PUBLIC_KEY_FILE "${PROJECT_SOURCE_DIR}/src/resources/update_dsa_public_key.pem" CACHE FILEPATH
  "PEM file of the DSA public key that signs updates (the public key only)")

set(TAVRIN_BLUETOOTH_SERVICE_CLASS_ID "7A51D3C2-4E0B-4F6A-9C1D-3B8E2F6A0D59" CACHE STRING
  "Bluetooth service-class GUID of the module's RFCOMM service, without braces")

function(tavrin_generate_build_settings template output)
  set(h "[0-9A-Fa-f]")
  set(h4 "${h}${h}${h}${h}")
  if(NOT TAVRIN_PROVIDER_CLSID MATCHES "^${h4}${h4}-${h4}-${h4}-${h4}-${h4}${h4}${h4}$")
    message(FATAL_ERROR "TAVRIN_PROVIDER_CLSID must look like 01234567-89AB-CDEF-0123-456789ABCDEF")
  endif()
  string(TOUPPER "${TAVRIN_PROVIDER_CLSID}" TAVRIN_PROVIDER_CLSID_TEXT)
  if(NOT TAVRIN_BLUETOOTH_SERVICE_CLASS_ID MATCHES "^${h4}${h4}-${h4}-${h4}-${h4}-${h4}${h4}${h4}$")
    message(FATAL_ERROR "TAVRIN_BLUETOOTH_SERVICE_CLASS_ID must look like 01234567-89AB-CDEF-0123-456789ABCDEF")
  endif()
  string(TOUPPER "${TAVRIN_BLUETOOTH_SERVICE_CLASS_ID}" TAVRIN_BLUETOOTH_SERVICE_CLASS_ID_TEXT)
  string(SUBSTRING "${TAVRIN_PROVIDER_CLSID_TEXT}" 0 8 data1)
  string(SUBSTRING "${TAVRIN_PROVIDER_CLSID_TEXT}" 9 4 data2)
  string(SUBSTRING "${TAVRIN_PROVIDER_CLSID_TEXT}" 14 4 data3)
  set(data4)
  foreach(position 19 21 24 26 28 30 32 34)
    string(SUBSTRING "${TAVRIN_PROVIDER_CLSID_TEXT}" ${position} 2 byte)
    list(APPEND data4 "0x${byte}")
  endforeach()
  list(JOIN data4 ", " data4)
  set(TAVRIN_PROVIDER_CLSID_INITIALIZER "{0x${data1}, 0x${data2}, 0x${data3}, {${data4}}}")

  if(NOT TAVRIN_UPDATE_FEED_URL MATCHES "^https://[A-Za-z0-9.-]+(:[0-9]+)?/windows_module_appcast\\.xml$")
    message(FATAL_ERROR "TAVRIN_UPDATE_FEED_URL must be https://HOST/windows_module_appcast.xml")
  endif()

  if(NOT EXISTS "${TAVRIN_UPDATE_DSA_PUBLIC_KEY_FILE}")
    message(FATAL_ERROR "TAVRIN_UPDATE_DSA_PUBLIC_KEY_FILE: ${TAVRIN_UPDATE_DSA_PUBLIC_KEY_FILE} does not exist")
  endif()
  file(READ "${TAVRIN_UPDATE_DSA_PUBLIC_KEY_FILE}" pem)
  if(NOT pem MATCHES "^-----BEGIN PUBLIC KEY-----\n[A-Za-z0-9+/=\n]+-----END PUBLIC KEY-----\n?$")
    message(FATAL_ERROR "TAVRIN_UPDATE_DSA_PUBLIC_KEY_FILE must hold one public-key PEM block and nothing else")
  endif()
  # One string literal per line, so the header keeps the PEM's shape.
  string(REGEX REPLACE "\n$" "" pem "${pem}")
  string(REPLACE "\n" "\\n\"\n    \"" pem "${pem}")
  set(TAVRIN_UPDATE_DSA_PUBLIC_KEY_LITERAL "    \"${pem}\\n\"")

  configure_file("${template}" "${output}" @ONLY)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${TAVRIN_UPDATE_DSA_PUBLIC_KEY_FILE}")
endfunction()
