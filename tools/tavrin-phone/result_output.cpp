#include "result_output.h"

#include <iostream>

#include "error_codes.h"
#include "exit_codes.h"

namespace tavrin::phone {

int ResultOutput::Answer(std::int32_t code, nlohmann::json extra) const {
  const std::string meaning = ErrorCodeMeaning(code, command_);
  if (json_) {
    nlohmann::json object = {{"command", command_}, {"errorCode", code}, {"meaning", meaning}};
    object.update(extra);
    std::cout << object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << std::endl;
  } else {
    std::cout << "errorCode " << code << ": " << meaning << std::endl;
  }
  return code == 0 ? kExitSuccess : kExitPcError;
}

int ResultOutput::LocalError(const std::string& message, nlohmann::json extra) const {
  std::cerr << "tavrin-phone: " << message << std::endl;
  if (json_) {
    nlohmann::json object = {{"command", command_}, {"error", message}, {"exitCode", kExitLocalError}};
    object.update(extra);
    std::cout << object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << std::endl;
  }
  return kExitLocalError;
}

void ResultOutput::Say(const std::string& text) const { (json_ ? std::cerr : std::cout) << text << std::endl; }

void ResultOutput::Result(const nlohmann::json& object, const std::string& readable) const {
  if (json_) {
    std::cout << object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << std::endl;
  } else {
    std::cout << readable << std::endl;
  }
}

}  // namespace tavrin::phone
