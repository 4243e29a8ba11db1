/*
 * Checks the framing of messages in both directions. The encoding tests compare EncodeFrame, the
 * ready-made messages and Checksum with bytes and sums written out by hand. The reading tests
 * queue bytes or errors in a scriptedSource, let a frameReader take frames from it, and compare
 * the result or the exact error. The source counts receives and the reader reports its buffer
 * size, so the tests can also tell how much was asked for and kept.
 */
#include "link/frame.h"

#include <gtest/gtest.h>

#include "support/link_fakes.h"
#include "util/text.h"

namespace ombrel::link {
namespace {

using test::concat;
using test::scriptedSource;

// Takes ints so that tables can list plain numbers and characters without casts; each keeps its
// low eight bits.
std::vector<std::uint8_t> bytesOf(std::initializer_list<int> v) {
  std::vector<std::uint8_t> out;
  for (int b : v) out.push_back(static_cast<std::uint8_t>(b));
  return out;
}

std::string hexAll(std::span<const std::uint8_t> b) { return util::Hex(b, b.size()); }

const Duration kWait = std::chrono::milliseconds(100);

// The header has 12 bytes: 3c 68, the four-letter tag, the payload length in four bytes with the
// lowest first, the flag and 3e. After the payload come 8 more: 3c, the tag again, the checksum
// with its low byte first, and 3e. In "flag kept" the payload 1, 2 gives 03 00, so the flag of 7
// is not part of the sum.
TEST(FrameEncode, LayoutTable) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> frame;
    std::string hex;
  };
  std::vector<std::uint8_t> ff(300, 0xFF);
  auto ffFrame = EncodeFrame("STCP", ff);
  // The trailer starts after 12 header bytes and 300 payload bytes, which leaves the last 8 of the
  // 320.
  std::string ffTrailer = hexAll(std::span(ffFrame).subspan(312));
  Case cases[] = {
      {"empty payload", EncodeFrame("STCP", {}), "3c 68 53 54 43 50 00 00 00 00 00 3e 3c 53 54 43 50 00 00 3e"},
      {"flag kept", EncodeFrame("ABCD", bytesOf({1, 2}), 7),
       "3c 68 41 42 43 44 02 00 00 00 07 3e 01 02 3c 41 42 43 44 03 00 3e"},
      {"hello", helloMessage(), "3c 68 53 54 43 50 08 00 00 00 00 3e 00 00 00 00 06 08 00 00 3c 53 54 43 50 0e 00 3e"},
      {"ack 4096", ackMessage(4096), "3c 68 53 54 43 50 04 00 00 00 00 3e 00 10 00 00 3c 53 54 43 50 10 00 3e"},
      {"ack keeps the low 32 bits", ackMessage(0x1'0000'0005LL),
       "3c 68 53 54 43 50 04 00 00 00 00 3e 05 00 00 00 3c 53 54 43 50 05 00 3e"},
  };
  for (const Case& c : cases) EXPECT_EQ(hexAll(c.frame), c.hex) << c.name;
  EXPECT_EQ(ffFrame.size(), 320u);
  EXPECT_EQ(ffTrailer, "3c 53 54 43 50 d4 2a 3e");  // 76,500 mod 65,536 = 0x2AD4
}

TEST(FrameEncode, Checksum) {
  EXPECT_EQ(Checksum({}), 0);
  EXPECT_EQ(Checksum(std::vector<std::uint8_t>(300, 0xFF)), 0x2AD4);
  // 257 times 255 is 65,535, the largest sum that still fits in 16 bits, while the 300 bytes above
  // wrap around.
  EXPECT_EQ(Checksum(std::vector<std::uint8_t>(257, 0xFF)), (257 * 255) % 65536);
}

// The sum taken eight bytes at a time agrees with one taken a byte at a
// time: at every length around a word and a round of 128 words, from every
// alignment, with bytes at their largest (where a lane would overflow first)
// and with mixed ones, up to the largest payload.
TEST(FrameEncode, ChecksumOfAnyLengthAndAlignment) {
  // The plain reference sum. Its 32 bits do not overflow here: 4,194,304 bytes of 0xFF add up to
  // 1,069,547,520. The cast then keeps the low 16 bits.
  auto byteByByte = [](std::span<const std::uint8_t> data) {
    std::uint32_t sum = 0;
    for (std::uint8_t b : data) sum += b;
    return static_cast<std::uint16_t>(sum);
  };
  // The 8 spare bytes leave room to start the longest payload at any of the offsets 0 to 7.
  std::vector<std::uint8_t> mixed(std::size_t{kMaxFramePayload} + 8);
  for (std::size_t i = 0; i < mixed.size(); ++i) mixed[i] = static_cast<std::uint8_t>((i * 131 + i / 251) & 0xff);
  const std::vector<std::uint8_t> largest(std::size_t{kMaxFramePayload} + 8, 0xFF);
  // 128 words of eight bytes are 1024 bytes, so these lengths end just before, on and after one
  // round and two; 1031 adds seven single bytes to a full round. The loop below adds the lengths
  // around one and two words.
  std::vector<std::size_t> lengths = {1023, 1024, 1025, 1031, 2047, 2048, 2049, 65540, kMaxFramePayload};
  for (std::size_t n = 0; n <= 17; ++n) lengths.push_back(n);
  const std::vector<std::uint8_t>* kinds[] = {&mixed, &largest};
  for (const std::vector<std::uint8_t>* bytes : kinds) {
    for (std::size_t at = 0; at < 8; ++at) {
      for (std::size_t n : lengths) {
        const auto data = std::span<const std::uint8_t>(*bytes).subspan(at, n);
        EXPECT_EQ(Checksum(data), byteByByte(data))
            << n << " bytes from " << at << (bytes == &largest ? ", all 0xFF" : "");
      }
    }
  }
}

// A command is a 64-byte payload in a frame, hence 84 bytes in all. Without a path the request is
// for the session list; with one it asks for that file and carries the path in its payload.
TEST(FrameEncode, Commands) {
  auto list = commandMessage(readRequest{});
  ASSERT_EQ(list.size(), 84u);
  std::vector<std::uint8_t> listPayload(64, 0);
  listPayload[8] = 0x24;
  listPayload[10] = 0x02;
  listPayload[24] = 0x01;
  EXPECT_EQ(list, EncodeFrame("STNC", listPayload));
  EXPECT_EQ(hexAll(std::span(list).first(12)), "3c 68 53 54 4e 43 40 00 00 00 00 3e");
  // The three bytes set above, 0x24, 0x02 and 0x01, add up to 0x27, which is the checksum in the
  // trailer.
  EXPECT_EQ(hexAll(std::span(list).last(8)), "3c 53 54 4e 43 27 00 3e");

  std::string path = "1:/mem/abcdefghijklmnopqrstuvwxyz012.xrz";  // 40 bytes
  ASSERT_EQ(path.size(), 40u);
  auto file = commandMessage(readRequest{path});
  ASSERT_EQ(file.size(), 84u);
  std::span<const std::uint8_t> p = std::span(file).subspan(12, 64);
  EXPECT_EQ(p[8], 0x02);
  EXPECT_EQ(p[9], 0x00);
  EXPECT_EQ(p[10], 0x04);
  EXPECT_EQ(p[24], 0x01);
  // The path field runs from byte 32 to byte 63 and ends in a zero, so 31 of the 40 characters fit
  // and the last 9 are cut off. The label keeps the full path.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(p.data() + 32), 31), path.substr(0, 31));
  EXPECT_EQ(p[63], 0);
  EXPECT_EQ(readRequest{}.label(), "session list");
  EXPECT_EQ(readRequest{path}.label(), path);
  EXPECT_EQ(readRequest{}.opcode(), 0x0024);
  EXPECT_EQ(readRequest{path}.opcode(), 0x0002);
}

TEST(FrameReader, RoundTripAndSummary) {
  scriptedSource src;
  src.Bytes(EncodeFrame("STNC", bytesOf({9, 8, 7}), 0x42));
  int onBytes = 0;
  // The callback runs after a receive that brought bytes, not once per frame; here the whole frame
  // comes in one receive.
  frameReader r(src, [&] { ++onBytes; });
  auto f = r.next(kWait, nullptr);
  ASSERT_TRUE(f.has_value()) << f.error().Message();
  EXPECT_EQ(f->Tag, "STNC");
  EXPECT_EQ(f->Flag, 0x42);
  EXPECT_EQ(f->Payload, bytesOf({9, 8, 7}));
  EXPECT_EQ(f->Summary(), "STNC 3 B");
  EXPECT_EQ(onBytes, 1);
}

TEST(FrameReader, SplitAcrossSmallReceivesAndTwoInOne) {
  std::vector<std::uint8_t> big(5000);
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 7);
  {
    scriptedSource src;
    // One byte per receive splits the header, payload and trailer at every possible place. 5000
    // payload bytes plus 20 of framing make the 5020 receives expected below.
    src.MaxPiece(1);
    src.Bytes(EncodeFrame("STCP", big));
    frameReader r(src);
    auto f = r.next(kWait, nullptr);
    ASSERT_TRUE(f.has_value());
    EXPECT_EQ(f->Payload, big);
    EXPECT_EQ(src.receives, 5020);
  }
  {
    scriptedSource src;
    // Both frames arrive together, so the second must be served from the buffer: the count of
    // receives stays at 1 and nothing is left over.
    src.Bytes(concat({EncodeFrame("STCP", bytesOf({1})), EncodeFrame("STNC", bytesOf({2, 3}))}));
    frameReader r(src);
    auto a = r.next(kWait, nullptr);
    ASSERT_EQ(src.receives, 1);
    auto b = r.next(kWait, nullptr);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(src.receives, 1);
    EXPECT_EQ(b->Summary(), "STNC 2 B");
    EXPECT_EQ(r.available(), 0u);
  }
}

TEST(FrameReader, OutOfStepAndChecksumTable) {
  auto good = EncodeFrame("STCP", bytesOf({1, 2, 3}));
  // Changes one byte in a copy of the good frame. The header is at 0 to 11, the payload at 12 to
  // 14 and the trailer at 15 to 22, with the checksum of 6 at 20 and 21.
  auto with = [&](std::size_t at, std::uint8_t v) {
    auto f = good;
    f[at] = v;
    return f;
  };
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::string message;
  };
  // A wrong marker or tag means the reader has lost its place in the stream, even when the
  // checksum is right; a wrong sum in an otherwise correct frame is reported separately. The last
  // row is a header alone, refused for the length it claims.
  Case cases[] = {
      {"mark H instead of h", with(1, 0x48),
       "the byte stream is out of step (expected a frame header, got 3c 48 53 54 43 50 03 00 00 00 00 3e)"},
      {"header start", with(0, 0x00),
       "the byte stream is out of step (expected a frame header, got 00 68 53 54 43 50 03 00 00 00 00 3e)"},
      {"header end", with(11, 0x3F),
       "the byte stream is out of step (expected a frame header, got 3c 68 53 54 43 50 03 00 00 00 00 3f)"},
      {"trailer start", with(15, 0x00),
       "the byte stream is out of step (STCP frame trailer was 00 53 54 43 50 06 00 3e)"},
      {"trailer end", with(22, 0x00),
       "the byte stream is out of step (STCP frame trailer was 3c 53 54 43 50 06 00 00)"},
      {"trailer tag differs, checksum right", with(19, 'D'),
       "the byte stream is out of step (STCP frame trailer was 3c 53 54 43 44 06 00 3e)"},
      {"checksum", with(20, 0x07), "a STCP frame failed its checksum (sent 0007, computed 0006)"},
      {"checksum high byte", with(21, 0x01), "a STCP frame failed its checksum (sent 0106, computed 0006)"},
      {"claims too much", concat({bytesOf({0x3C, 0x68, 'S', 'T', 'C', 'P', 0x01, 0x00, 0x40, 0x00, 0x00, 0x3E})}),
       "the byte stream is out of step (STCP frame claims 4194305 bytes)"},
  };
  for (const Case& c : cases) {
    // Each row gets its own source and reader, so bytes left over from a failed frame cannot
    // affect the next row.
    scriptedSource src;
    src.Bytes(c.bytes);
    frameReader r(src);
    auto f = r.next(kWait, nullptr);
    ASSERT_FALSE(f.has_value()) << c.name;
    EXPECT_EQ(f.error().kind, wireKind::Frame) << c.name;
    EXPECT_EQ(f.error().Message(), c.message) << c.name;
  }
  // The checksum failure carries its numbers.
  scriptedSource src;
  src.Bytes(with(20, 0x07));
  frameReader r(src);
  auto f = r.next(kWait, nullptr);
  ASSERT_FALSE(f.has_value());
  EXPECT_EQ(f.error().frame.Tag, "STCP");
  // Expected is the sum computed from the payload and Got is the one sent in the trailer.
  // OutOfStep stays empty, which tells this failure from the other one of the same kind.
  EXPECT_EQ(f.error().frame.Expected, 6);
  EXPECT_EQ(f.error().frame.Got, 7);
  EXPECT_TRUE(f.error().frame.OutOfStep.empty());
}

TEST(FrameReader, LargestFrameReadAndOneMoreRefusedBeforeItsPayload) {
  std::vector<std::uint8_t> payload(kMaxFramePayload, 0x5A);
  {
    scriptedSource src;
    src.Bytes(EncodeFrame("STCP", payload));
    frameReader r(src);
    auto f = r.next(kWait, nullptr);
    ASSERT_TRUE(f.has_value());
    EXPECT_EQ(f->Payload.size(), kMaxFramePayload);
    // One frame plus a consumed stretch and a receive, never more.
    EXPECT_LE(r.capacity(), kMaxFramePayload + 20 + 2 * kReceiveSize);
  }
  {
    scriptedSource src;
    auto header = bytesOf({0x3C, 0x68, 'S', 'T', 'C', 'P', 0x01, 0x00, 0x40, 0x00, 0x00, 0x3E});
    // Limits the first receive to exactly the header, so any attempt to fetch the payload would
    // show up as a second receive.
    src.MaxPiece(12);
    src.Bytes(concat({header, std::vector<std::uint8_t>(100, 0)}));
    frameReader r(src);
    auto f = r.next(kWait, nullptr);
    ASSERT_FALSE(f.has_value());
    EXPECT_EQ(src.receives, 1);  // the payload was never asked for
    // The claimed length is over 4 MiB, so a small buffer shows that no room was made for it
    // before the length was checked.
    EXPECT_LT(r.capacity(), 1024u * 1024u);
  }
}

TEST(FrameReader, SourceErrorsPassUnchangedAndConsumedBytesStayConsumed) {
  scriptedSource src;
  auto frame = EncodeFrame("STCP", bytesOf({1, 2, 3, 4}));
  // 14 bytes are the full header and 2 of the 4 payload bytes; the next receive then times out in
  // the middle of the frame.
  src.Bytes(std::vector<std::uint8_t>(frame.begin(), frame.begin() + 14));
  src.Error(errTimedOut());
  int onBytes = 0;
  frameReader r(src, [&] { ++onBytes; });
  auto f = r.next(kWait, nullptr);
  ASSERT_FALSE(f.has_value());
  EXPECT_EQ(f.error().kind, wireKind::TimedOut);
  EXPECT_EQ(onBytes, 1);         // not run for the failed receive
  EXPECT_EQ(r.available(), 2u);  // the header was consumed

  // A source with nothing queued acts as a closed connection.
  scriptedSource closed;
  frameReader r2(closed);
  auto g = r2.next(kWait, nullptr);
  ASSERT_FALSE(g.has_value());
  EXPECT_EQ(g.error().kind, wireKind::Closed);
  EXPECT_EQ(g.error().Message(), "the other side closed the connection");
}

TEST(FrameReader, SteadyPiecesNeverGrowTheBuffer) {
  // 200 pieces of 64 KiB, delivered in receives of whatever size fits.
  scriptedSource src;
  std::vector<std::uint8_t> piece(65536 + 4, 0x11);
  for (int i = 0; i < 200; ++i) src.Bytes(EncodeFrame("STCP", piece));
  frameReader r(src);
  for (int i = 0; i < 200; ++i) {
    auto v = r.nextView(kWait, nullptr);
    ASSERT_TRUE(v.has_value());
    ASSERT_EQ(v->Payload.size(), piece.size());
  }
  // With framing, the 200 frames come to 13,112,000 bytes, so the buffer can stay at 256 KiB only
  // if the space of consumed frames is used again.
  EXPECT_EQ(r.capacity(), 256u * 1024u);
}

TEST(FrameReader, ViewPayloadIsTheFrame) {
  scriptedSource src;
  src.Bytes(concat({EncodeFrame("STCP", bytesOf({4, 5})), EncodeFrame("STCP", bytesOf({6}))}));
  frameReader r(src);
  auto v = r.nextView(kWait, nullptr);
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(std::vector<std::uint8_t>(v->Payload.begin(), v->Payload.end()), bytesOf({4, 5}));
  // A view's payload lies in the reader's buffer, which the next call may move or overwrite. Copy
  // takes its own bytes first, so they are still right after the second frame has been read.
  Frame copy = v->Copy();
  auto w = r.nextView(kWait, nullptr);
  ASSERT_TRUE(w.has_value());
  EXPECT_EQ(copy.Payload, bytesOf({4, 5}));
  EXPECT_EQ(w->Payload[0], 6);
}

}  // namespace
}  // namespace ombrel::link
