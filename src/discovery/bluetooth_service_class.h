#pragma once

namespace tavrin {

// The service class the phone application looks the module's RFCOMM service up by.
#ifndef TAVRIN_BLUETOOTH_SERVICE_CLASS_ID
#define TAVRIN_BLUETOOTH_SERVICE_CLASS_ID "{7A51D3C2-4E0B-4F6A-9C1D-3B8E2F6A0D59}"
#endif
inline constexpr char kBluetoothServiceClassId[] = TAVRIN_BLUETOOTH_SERVICE_CLASS_ID;

inline constexpr char16_t kBluetoothServiceInstanceName[] = u"Accelerometer Data...";
inline constexpr char16_t kBluetoothServiceComment[] = u"Pushing data to PC";

}  // namespace tavrin
