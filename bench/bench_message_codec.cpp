// Encoding and decoding of the two message shapes that matter: an account command and a pairing
// request carrying one PEM certificate.
#include <benchmark/benchmark.h>

#include <cstring>

#include "support/wire_bytes.h"
#include "transport/memory_stream.h"
#include "transport/message_codec.h"

namespace {

using tavrin::CommField;
using tavrin::CommFieldType;
using tavrin::CommMessage;
using tavrin::MemoryStream;

void AddString(CommMessage& message, const std::string& name, const std::string& value) {
  CommField field;
  field.name = name;
  auto* buffer = new unsigned char[value.size() + 1];
  std::memcpy(buffer, value.c_str(), value.size() + 1);
  field.SetData(buffer, static_cast<std::int32_t>(value.size() + 1), CommFieldType::String);
  message[name] = field;
}

CommMessage AccountCommand() {
  CommMessage message;
  AddString(message, "command", "3");
  AddString(message, "compMngCommand", "6");
  AddString(message, "authKey", std::string(32, 'k'));
  AddString(message, "account", std::string("C\0O\0R\0P\0\\\0b\0o\0b\0", 16));
  return message;
}

CommMessage PairingRequest() {
  CommMessage message;
  AddString(message, "command", "1");
  AddString(message, "uuid", "0f8fad5b-d9cb-469f-a165-70867728950e");
  std::string pem = "-----BEGIN CERTIFICATE-----\n";
  for (int line = 0; line < 17; ++line) pem += std::string(64, 'A') + "\n";
  pem += "-----END CERTIFICATE-----\n";
  AddString(message, "certificate", pem);
  return message;
}

void Encode(benchmark::State& state, const CommMessage& message) {
  MemoryStream stream;
  for (auto _ : state) {
    stream.output.clear();
    stream.writes.clear();
    benchmark::DoNotOptimize(tavrin::WriteMessage(stream, message, nullptr));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.output.size()));
}

void Decode(benchmark::State& state, const CommMessage& message) {
  MemoryStream encoded;
  tavrin::WriteMessage(encoded, message, nullptr);
  MemoryStream stream(encoded.output);
  for (auto _ : state) {
    stream.position = 0;
    CommMessage received;
    benchmark::DoNotOptimize(tavrin::ReceiveStreamMessage(stream, received));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * encoded.output.size()));
}

void BM_EncodeAccountCommand(benchmark::State& state) { Encode(state, AccountCommand()); }
void BM_DecodeAccountCommand(benchmark::State& state) { Decode(state, AccountCommand()); }
void BM_EncodePairingRequest(benchmark::State& state) { Encode(state, PairingRequest()); }
void BM_DecodePairingRequest(benchmark::State& state) { Decode(state, PairingRequest()); }

BENCHMARK(BM_EncodeAccountCommand);
BENCHMARK(BM_DecodeAccountCommand);
BENCHMARK(BM_EncodePairingRequest);
BENCHMARK(BM_DecodePairingRequest);

}  // namespace
