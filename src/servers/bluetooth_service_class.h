#pragma once

namespace tavrin {

// What the module's RFCOMM service record advertises; the service class is a build setting
// (kBluetoothServiceClassId in module/build_settings.h).
inline constexpr char16_t kBluetoothServiceInstanceName[] = u"Accelerometer Data...";
inline constexpr char16_t kBluetoothServiceComment[] = u"Pushing data to PC";

}  // namespace tavrin
