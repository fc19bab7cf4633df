#include <gtest/gtest.h>

#include <cstring>

#include "support/wire_bytes.h"
#include "transport/memory_stream.h"
#include "transport/message_codec.h"
#include "transport/receive_codes.h"

namespace tavrin {
namespace {

using testing::BigEndian32;
using testing::Hex;
using testing::WireField;
using testing::WireMessage;

CommField StringField(const std::string& name, const std::string& text) {
  CommField field;
  field.name = name;
  auto* buffer = new unsigned char[text.size() + 1];
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  field.SetData(buffer, static_cast<std::int32_t>(text.size() + 1), CommFieldType::String);
  return field;
}

CommField IntField(const std::string& name, std::int32_t value) {
  CommField field;
  field.SetInt(name, value);
  return field;
}

TEST(MessageEncoding, CommandMessageIsThe38ByteLayout) {
  CommMessage message;
  message["command"] = StringField("command", "1");
  MemoryStream stream;
  ASSERT_TRUE(WriteMessage(stream, message, nullptr));
  EXPECT_EQ(Hex(stream.output),
            "0000000a6669656c64436f756e7400000004000000020000000763"
            "6f6d6d616e64"
            "0000000131");
  EXPECT_EQ(stream.output.size(), 38u);
  // Only the final value write of the message carries the last flag.
  ASSERT_FALSE(stream.writes.empty());
  EXPECT_TRUE(stream.writes.back());
  for (std::size_t i = 0; i + 1 < stream.writes.size(); ++i) EXPECT_FALSE(stream.writes[i]) << i;
}

TEST(MessageEncoding, ErrorCodeReplyIsThe43ByteLayout) {
  CommMessage message;
  message["errorCode"] = IntField("errorCode", 1004);
  MemoryStream stream;
  ASSERT_TRUE(WriteMessage(stream, message, nullptr));
  EXPECT_EQ(stream.output, WireMessage({{"errorCode", BigEndian32(1004)}}));
  EXPECT_EQ(stream.output.size(), 43u);
}

TEST(MessageEncoding, EmptyMessageWritesNothingAndFails) {
  MemoryStream stream;
  EXPECT_FALSE(WriteMessage(stream, CommMessage{}, nullptr));
  EXPECT_TRUE(stream.output.empty());
}

TEST(MessageEncoding, StringFieldGoesOutWithoutItsZeroByte) {
  const CommField field = StringField("v", "abc");
  EXPECT_EQ(field.length, 4);
  MemoryStream stream;
  ASSERT_TRUE(WriteField(stream, field, true, nullptr));
  EXPECT_EQ(stream.output, WireField("v", "abc"));
}

TEST(MessageEncoding, FailedWriteStopsTheMessage) {
  CommMessage message;
  message["a"] = StringField("a", "1");
  message["b"] = StringField("b", "2");
  for (int okWrites = 0; okWrites < 12; ++okWrites) {
    MemoryStream stream;
    stream.failWritesAfter = okWrites;
    EXPECT_FALSE(WriteMessage(stream, message, nullptr)) << okWrites;
  }
}

TEST(MessageDecoding, RoundTripKeepsNamesAndValues) {
  CommMessage message;
  message["command"] = StringField("command", "3");
  message["errorCode"] = IntField("errorCode", -2);
  message["account"] = StringField("account", std::string("a\0l", 3));
  MemoryStream out;
  ASSERT_TRUE(WriteMessage(out, message, nullptr));

  MemoryStream in(out.output);
  CommMessage received;
  ASSERT_EQ(ReceiveStreamMessage(in, received), ReceiveCode::Ok);
  ASSERT_EQ(received.size(), 4u);
  std::int32_t value = 0;
  ASSERT_TRUE(received["errorCode"].GetInt(value));
  EXPECT_EQ(value, -2);
  ASSERT_TRUE(received["fieldCount"].GetInt(value));
  EXPECT_EQ(value, 4);
  std::string text;
  ASSERT_TRUE(received["account"].GetString(text));
  EXPECT_EQ(text, std::string("a\0l", 3));
  EXPECT_EQ(received["command"].type, CommFieldType::Bytes);
  EXPECT_EQ(in.position, in.input.size());
}

struct CountCase {
  const char* label;
  std::string countValue;
  friend void PrintTo(const CountCase& count, std::ostream* out) { *out << count.label; }
};

class CountFieldOnly : public ::testing::TestWithParam<CountCase> {};

TEST_P(CountFieldOnly, HoldsOnlyTheCountField) {
  // Trailing bytes that must stay unread: no further field is announced.
  MemoryStream stream(WireField("fieldCount", GetParam().countValue) + WireField("x", "y"));
  CommMessage received;
  ASSERT_EQ(ReceiveStreamMessage(stream, received), ReceiveCode::Ok);
  EXPECT_EQ(received.size(), 1u);
  EXPECT_EQ(received.count("fieldCount"), 1u);
}

INSTANTIATE_TEST_SUITE_P(Counts, CountFieldOnly,
                         ::testing::Values(CountCase{"one", BigEndian32(1)}, CountCase{"zero", BigEndian32(0)},
                                           CountCase{"minus_one", BigEndian32(0xffffffffu)},
                                           CountCase{"most_negative", BigEndian32(0x80000000u)}),
                         [](const auto& param) { return std::string(param.param.label); });

TEST(MessageDecoding, EightByteCountIgnoresItsLastFourBytes) {
  MemoryStream stream(WireField("fieldCount", BigEndian32(2) + BigEndian32(99)) + WireField("a", "b"));
  CommMessage received;
  ASSERT_EQ(ReceiveStreamMessage(stream, received), ReceiveCode::Ok);
  EXPECT_EQ(received.size(), 2u);
}

TEST(MessageDecoding, LengthLimitIsInclusive) {
  const std::string big(4096, 'n');
  MemoryStream stream(WireMessage({{big, std::string(4096, 'v')}, {"", ""}}));
  CommMessage received;
  ASSERT_EQ(ReceiveStreamMessage(stream, received), ReceiveCode::Ok);
  EXPECT_EQ(received[big].length, 4096);
  std::string text;
  EXPECT_FALSE(received[""].GetString(text)) << "an empty value has no string";
  EXPECT_EQ(received[""].length, 0);
}

TEST(MessageDecoding, NameIsCutAtItsFirstZeroByte) {
  MemoryStream stream(WireMessage({{std::string("ab\0cd", 5), "v"}}));
  CommMessage received;
  ASSERT_EQ(ReceiveStreamMessage(stream, received), ReceiveCode::Ok);
  EXPECT_EQ(received.count("ab"), 1u);
}

TEST(MessageDecoding, SecondFieldOfTheSameNameWins) {
  MemoryStream stream(WireMessage({{"a", "first"}, {"a", "second"}}));
  CommMessage received;
  ASSERT_EQ(ReceiveStreamMessage(stream, received), ReceiveCode::Ok);
  std::string text;
  ASSERT_TRUE(received["a"].GetString(text));
  EXPECT_EQ(text, "second");
}

TEST(MessageDecoding, ReceivedIntIsBigEndian) {
  MemoryStream stream(WireMessage({{"errorCode", BigEndian32(1004)}}));
  CommMessage received;
  ASSERT_EQ(ReceiveStreamMessage(stream, received), ReceiveCode::Ok);
  std::int32_t value = 0;
  ASSERT_TRUE(received["errorCode"].GetInt(value));
  EXPECT_EQ(value, 1004);
}

struct BadStream {
  const char* label;
  std::string bytes;
  ReceiveCode code;
  std::size_t bytesRead;  // how far the decoder may read before it gives up
  bool closed = false;    // the peer closes after these bytes; otherwise more bytes follow
  friend void PrintTo(const BadStream& bad, std::ostream* out) { *out << bad.label; }
};

class MalformedStream : public ::testing::TestWithParam<BadStream> {};

TEST_P(MalformedStream, GivesItsCodeAndReadsNothingPastTheFault) {
  const BadStream& bad = GetParam();
  MemoryStream stream(bad.closed ? bad.bytes : bad.bytes + std::string(64, 'z'));
  CommMessage received;
  received["previous"] = CommField{};
  EXPECT_EQ(ReceiveStreamMessage(stream, received), bad.code);
  EXPECT_EQ(received.size(), 1u) << "a failed receive leaves the message as it was";
  EXPECT_EQ(received.count("previous"), 1u);
  EXPECT_EQ(stream.position, bad.bytesRead);
}

const std::string kCount2 = WireField("fieldCount", BigEndian32(2));

INSTANTIATE_TEST_SUITE_P(
    Cases, MalformedStream,
    ::testing::Values(
        BadStream{"first_field_not_count", WireField("command", "1"), ReceiveCode::NoFieldCount, 16},
        BadStream{"name_length_4097", BigEndian32(4097), ReceiveCode::CommunicationError, 4},
        BadStream{"value_length_4097", kCount2 + BigEndian32(1) + "a" + BigEndian32(4097),
                  ReceiveCode::CommunicationError, 22 + 9},
        BadStream{"count_of_three_bytes", WireField("fieldCount", std::string("\x00\x00\x02", 3)),
                  ReceiveCode::CommunicationError, 21},
        BadStream{"peer_field_named_communicationError",
                  WireField("fieldCount", BigEndian32(4)) + WireField("a", "1") + WireField("communicationError", "") +
                      WireField("b", "2"),
                  ReceiveCode::CommunicationError, 22 + 10 + 26},
        BadStream{"closed_mid_name", kCount2 + BigEndian32(7) + "com", ReceiveCode::CommunicationError, 22 + 7, true},
        BadStream{"closed_mid_value", kCount2 + WireField("command", "12345").substr(0, 17),
                  ReceiveCode::CommunicationError, 22 + 17, true},
        BadStream{"closed_mid_length", kCount2 + std::string(2, '\0'), ReceiveCode::CommunicationError, 22 + 2, true},
        BadStream{"closed_before_any_byte", "", ReceiveCode::CommunicationError, 0, true}),
    [](const auto& param) { return std::string(param.param.label); });

TEST(MessageDecoding, HugeCountOfDistinctNamesStopsAtTheMessageBound) {
  // The peer announces two billion fields and streams distinct 4 KiB names; the decoder refuses
  // the message once 64 KiB have arrived instead of growing without limit.
  std::string bytes = WireField("fieldCount", BigEndian32(0x7fffffffu));
  int fields = 0;
  while (bytes.size() < 2 * kMaxReceivedMessageBytes) {
    std::string name = std::to_string(fields++);
    name.resize(4000, 'n');
    bytes += WireField(name, "");
  }
  MemoryStream stream(bytes);
  CommMessage received;
  EXPECT_EQ(ReceiveStreamMessage(stream, received), ReceiveCode::CommunicationError);
  EXPECT_TRUE(received.empty());
  EXPECT_LE(stream.position, kMaxReceivedMessageBytes);
}

TEST(MessageDecoding, LargestRealMessageFitsTheBound) {
  // A pairing request: command, uuid and a PEM certificate of a 4096-bit key.
  MemoryStream stream(
      WireMessage({{"command", "1"}, {"uuid", std::string(36, 'u')}, {"certificate", std::string(4096, 'c')}}));
  CommMessage received;
  EXPECT_EQ(ReceiveStreamMessage(stream, received), ReceiveCode::Ok);
}

TEST(CommFieldGetters, TypeAndLengthChecks) {
  CommField shortBytes;
  shortBytes.SetData(new unsigned char[3]{0, 0, 3}, 3, CommFieldType::Bytes);
  std::int32_t value = 0;
  EXPECT_FALSE(shortBytes.GetInt(value));

  const CommField text = StringField("s", "x");
  EXPECT_FALSE(text.GetInt(value)) << "a String field is not a number";
  std::string out;
  ASSERT_TRUE(text.GetString(out));
  EXPECT_EQ(out, std::string("x\0", 2)) << "a String field's text includes its stored zero byte";

  const CommField number = IntField("i", 7);
  EXPECT_FALSE(number.GetString(out)) << "an Int field is not a string";

  CommField empty;
  EXPECT_FALSE(empty.GetString(out));
  EXPECT_FALSE(empty.GetInt(value));
}

TEST(CommFieldGetters, CopiesShareOneBuffer) {
  const CommField original = StringField("s", "secret");
  const CommField copy = original;  // NOLINT(performance-unnecessary-copy-initialization)
  EXPECT_EQ(original.data.get(), copy.data.get());
  EXPECT_EQ(original.data.use_count(), 2);
}

}  // namespace
}  // namespace tavrin
