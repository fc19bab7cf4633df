#pragma once
#include <string>

#include "transport/communication_handler.h"

namespace tavrin {

// Tells a phone which computer it reached: "compName" and "compID". Over UDP it answers each
// datagram three times to its sender; over Bluetooth it writes one reply at once, reading nothing.
class CScanResponseCommHandler final : public CCommunicationHandler {
 public:
  CScanResponseCommHandler(Socket s, TransportMode mode, std::string computerName, std::string computerId);

  void Handle() override;

 private:
  std::string compName;
  std::string compID;
};

}  // namespace tavrin
