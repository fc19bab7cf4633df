#pragma once
#include <cstddef>

#include "transport/byte_stream.h"
#include "transport/comm_field.h"
#include "transport/receive_codes.h"

namespace tavrin {

// Reader limits: a name or a value of more than 4096 bytes is refused, and so is a message whose
// fields pass 64 KiB on the wire in all, so a peer cannot grow the process's memory by announcing a
// huge count and streaming distinct names. The largest real message, a pairing request with one PEM
// certificate, is a few KiB.
inline constexpr std::uint32_t kMaxFieldPartLength = 4096;
inline constexpr std::size_t kMaxReceivedMessageBytes = 64 * 1024;

// The name the reader gives a field it could not read; its only failure signal.
inline constexpr char kCommunicationErrorName[] = "communicationError";
inline constexpr char kFieldCountName[] = "fieldCount";

// Writes one field: N, name, L, value. Only the value write carries last and peer.
bool WriteField(ByteStream& stream, const CommField& field, bool last, const SocketAddress* peer);

// Writes "fieldCount" and then every field of message; false (nothing written) for an empty message.
bool WriteMessage(ByteStream& stream, const CommMessage& message, const SocketAddress* peer);

// Reads one field; a failed read gives a field named "communicationError". When budget is given,
// the field's wire bytes are taken from it and a field that would exceed it fails before its body is
// read.
CommField ReadField(ByteStream& stream, std::size_t* budget = nullptr);

// Decodes one message from a stream. Returns Ok with the message in out, or NoFieldCount or
// CommunicationError with out untouched.
ReceiveCode ReceiveStreamMessage(ByteStream& stream, CommMessage& out);

}  // namespace tavrin
