#pragma once
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

namespace tavrin::phone {

// Where a command's results go: readable lines, or with --json one JSON object per result on
// standard output. Each call returns the exit status the result gives.
class ResultOutput {
 public:
  ResultOutput(bool json, std::string command) : json_(json), command_(std::move(command)) {}

  // The PC answered with errorCode code; extra fields join the JSON object.
  int Answer(std::int32_t code, nlohmann::json extra = nlohmann::json::object()) const;
  // Something went wrong on this side: no connection, a time-out, a refusal, the phone's folder.
  int LocalError(const std::string& message, nlohmann::json extra = nlohmann::json::object()) const;
  // A line for the person (standard output when readable; standard error with --json, which keeps
  // standard output for the objects).
  void Say(const std::string& text) const;
  // One result other than an answer, as an object (--json) or as its readable line.
  void Result(const nlohmann::json& object, const std::string& readable) const;

  bool Json() const { return json_; }

 private:
  bool json_;
  std::string command_;
};

}  // namespace tavrin::phone
