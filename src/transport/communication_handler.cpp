#include "transport/communication_handler.h"

#include <cstring>

#include "logging/peer_lines.h"

namespace tavrin {

CCommunicationHandler::CCommunicationHandler(Socket connected, TransportMode mode) : socket_(connected) {
  channel_.SetSocket(connected);
  channel_.SetMode(mode);
}

ReceiveCode CCommunicationHandler::ReceiveMessage(SocketAddress* peer) {
  CommMessage received;
  const ReceiveCode code = channel_.ReceiveMessage(received, peer);
  if (code == ReceiveCode::Ok) incoming_ = std::move(received);
  return code;
}

bool CCommunicationHandler::SendMessage(const SocketAddress* peer) { return channel_.SendMessage(outgoing_, peer); }

void CCommunicationHandler::UseTls(SSL* tls) noexcept {
  channel_.SetTls(tls);
  if (tls != nullptr) channel_.SetMode(TransportMode::Tls);
}

void CCommunicationHandler::AddStringField(const std::string& name, const std::string& value) {
  const std::size_t length = value.size() + 1;
  auto* buffer = new unsigned char[length];
  std::memcpy(buffer, value.data(), value.size());
  buffer[value.size()] = 0;
  AddField(buffer, static_cast<std::int32_t>(length), CommFieldType::String, name);
}

void CCommunicationHandler::AddField(unsigned char* buffer, std::int32_t length, CommFieldType type,
                                     const std::string& name) {
  CommField field;
  field.name = name;
  field.SetData(buffer, length, type);
  outgoing_[name] = std::move(field);
}

void CCommunicationHandler::AddIntField(const std::string& name, std::int32_t value) {
  AddField(NewIntBuffer(value), 4, CommFieldType::Int, name);
}

void LogPeerAddress(const Logger& logger, const SocketAddress& address) {
  const std::string text = SocketAddressText(address);
  if (text.empty()) return;
  logger.Log(kPeerLinePrefix + text);
}

}  // namespace tavrin
