/*
 * Plays deviceConnection::transfer against a fake logger that answers from a script of header and
 * data frames, and checks what one transfer returns, reports and leaves behind. Most tests go
 * through `run`, which opens a connection, does one transfer and hands back the result with the
 * trace, the progress calls and the acknowledged offsets. The `partial` buffer stays with the
 * caller because it carries bytes both ways: what it holds before a transfer sets the first offset
 * asked for, and after a failure it keeps what arrived. Two tests build the connection themselves,
 * for a stop after the first piece and for a look at the raw command.
 */
#include "link/transfer.h"

#include <gtest/gtest.h>

#include "link/device.h"
#include "support/link_fakes.h"
#include "support/log_capture.h"
#include "support/surroundings.h"

namespace ombrel::link {
namespace {

using namespace std::chrono_literals;
using ombrel::test::logCapture;
using test::dataFrame;
using test::fakeLogger;
using test::fileScript;
using test::headerFrame;

// The step of 13 is odd, so the bytes go through all 256 values before they repeat, and a piece
// stored at the wrong offset shows up unless it is off by a multiple of 256. With seed 1 the bytes
// run 1, 14, 27, and byte 20 is 261 cut to 5.
std::vector<std::uint8_t> pattern(std::size_t n, std::uint8_t seed = 1) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(seed + i * 13);
  return v;
}

// The span borrows from `v`, so the vector must outlive its use, and from + n must not pass the
// end of `v`: subspan does not check it.
std::span<const std::uint8_t> part(const std::vector<std::uint8_t>& v, std::size_t from, std::size_t n) {
  return std::span(v).subspan(from, n);
}

// Each progress entry is the pair (bytes held, total announced), and each ack is the offset the
// client asked for, both in the order they came.
struct outcome {
  std::expected<std::vector<std::uint8_t>, DeviceError> result;
  TransferTrace trace;
  std::vector<std::pair<std::int64_t, std::int64_t>> progress;
  std::vector<std::int64_t> acks;
};

// Runs one transfer of `path` against a scripted logger.
outcome run(std::vector<std::vector<std::uint8_t>> headers, std::vector<std::vector<std::uint8_t>> replies,
            std::vector<std::uint8_t>& partial, std::string path = "1:/mem/a_0001.xrz",
            std::shared_ptr<std::atomic<bool>> stop = nullptr, bool stopAtEnd = false, ReserveFunc reserve = nullptr) {
  // Shared between the script and this function, because the acknowledgements are read after the
  // logger is gone.
  auto rec = std::make_shared<test::served>();
  // std::expected has to start as something; an error here means that a result nobody filled in
  // cannot pass for an empty file.
  outcome out{std::unexpected(DeviceError{}), {}, {}, {}};
  {
    // The inner block ends the connection first and the logger second, in reverse order of
    // declaration, before the acknowledgements are copied out.
    fakeLogger logger({fileScript(rec, std::move(headers), std::move(replies))});
    deviceConnection conn(logger.config(test::closedUdpPort()), nullptr, stop, ombrel::test::around(util::RealClock()),
                          reserve);
    auto err = conn.open();
    // A non-fatal check, since the ASSERT macros return without a value and cannot be used in a
    // function that returns one.
    EXPECT_FALSE(err.has_value()) << err->Message;
    // The trace and `partial` are filled in place, so they can be examined even when the transfer
    // returns an error.
    out.result = conn.transfer(readRequest{path}, out.trace, partial, [&](std::int64_t held, std::int64_t total) {
      out.progress.emplace_back(held, total);
      // Raises the stop flag from inside the last progress call, when every byte is held but
      // transfer has not yet returned.
      if (stopAtEnd && held == total && stop) stop->store(true);
    });
    conn.close();
  }
  out.acks = rec->Acks();
  return out;
}

// The header announces 1000 bytes while the pieces bring 600 + 500 = 1100, so the last 100 must be
// dropped. An acknowledgement names the next byte wanted: 0, then 600, and none for 1000 because
// the file is complete there.
TEST(Transfer, PiecesAreCutAtTheSizeAndProgressReported) {
  auto file = pattern(1100);
  std::vector<std::uint8_t> partial;
  auto o = run({headerFrame(1000)}, {dataFrame(0, part(file, 0, 600)), dataFrame(600, part(file, 600, 500))}, partial);
  ASSERT_TRUE(o.result.has_value()) << o.result.error().Message;
  EXPECT_EQ(*o.result, std::vector<std::uint8_t>(file.begin(), file.begin() + 1000));
  // On success the bytes end up in the result and nothing is left over that a later transfer could
  // take for a file to resume.
  EXPECT_TRUE(partial.empty());
  EXPECT_EQ(o.trace.Chunks, 2);
  EXPECT_EQ(o.trace.Bytes, 1000);
  ASSERT_EQ(o.trace.Headers.size(), 1u);
  // The size is little-endian at byte 16: e8 03 is 0x03e8, or 1000. The text shows the first 24 of
  // the 64 bytes and then the dots.
  EXPECT_EQ(o.trace.Headers[0],
            "STNC 64 B size@16=1000: 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 e8 03 00 00 00 00 00 00 ...");
  EXPECT_EQ(o.progress, (std::vector<std::pair<std::int64_t, std::int64_t>>{{600, 1000}, {1000, 1000}}));
  EXPECT_EQ(o.acks, (std::vector<std::int64_t>{0, 600}));
}

// A size of 0 in the first header means that a second one follows, and its size is the one that
// counts. An empty path asks for the session list, which the messages then call "session list".
TEST(Transfer, HeaderCases) {
  struct Case {
    const char* name;
    std::vector<std::vector<std::uint8_t>> headers;
    std::vector<std::vector<std::uint8_t>> replies;
    std::string path;
    std::int64_t bytes;   // -1: fails
    std::string message;  // for a failure
    // How many headers the trace must hold afterwards; a header that is too short counts too, so
    // that its bytes can be shown.
    std::size_t headerTexts;
  };
  auto file = pattern(250);
  Case cases[] = {
      {"size in a second header", {headerFrame(0), headerFrame(250)}, {dataFrame(0, file)}, "", 250, "", 2},
      {"zero in both headers completes at once", {headerFrame(0), headerFrame(0)}, {}, "", 0, "", 2},
      {"short first header",
       {headerFrame(0, 12)},
       {},
       "",
       -1,
       "Expected a 64-byte header for session list, got STNC 12 B: 00 00 00 00 00 00 00 00 00 00 00 00.",
       1},
      {"short second header",
       {headerFrame(0), headerFrame(0, 19)},
       {},
       "1:/mem/b.xrz",
       -1,
       "Expected a second 64-byte header for 1:/mem/b.xrz, got STNC 19 B: 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
       "00 00 00 00 00.",
       2},
      {"data frame too short",
       {headerFrame(10)},
       {EncodeFrame("STCP", std::vector<std::uint8_t>{0, 0, 0, 0})},
       "1:/mem/b.xrz",
       -1,
       "Expected data for 1:/mem/b.xrz, got STCP 4 B: 00 00 00 00.",
       1},
      {"just over 512 MiB",
       {headerFrame(536870913)},
       {},
       "1:/mem/b.xrz",
       -1,
       "The MyChron announced 536870913 bytes for 1:/mem/b.xrz, which cannot be right.",
       1},
  };
  for (Case& c : cases) {
    // A fresh buffer for each case, as bytes left from the one before would turn the next transfer
    // into a resumed one.
    std::vector<std::uint8_t> partial;
    auto o = run(c.headers, c.replies, partial, c.path);
    EXPECT_EQ(o.trace.Headers.size(), c.headerTexts) << c.name;
    if (c.bytes < 0) {
      ASSERT_FALSE(o.result.has_value()) << c.name;
      EXPECT_EQ(o.result.error().Kind, DeviceErrorKind::UnexpectedReply) << c.name;
      EXPECT_EQ(o.result.error().Message, c.message) << c.name;
      // A wrong answer about a file is that file's own; about the list, not.
      EXPECT_EQ(o.result.error().OfOneFile(), !c.path.empty()) << c.name;
    } else {
      ASSERT_TRUE(o.result.has_value()) << c.name << ": " << o.result.error().Message;
      EXPECT_EQ(static_cast<std::int64_t>(o.result->size()), c.bytes) << c.name;
      // With nothing to fetch there is no byte to ask for, so not even offset 0 is acknowledged.
      if (c.bytes == 0) {
        EXPECT_TRUE(o.acks.empty()) << c.name;
      }
    }
  }
}

// Lives outside the tests so that recordReserve can reach it; a test that uses it has to clear it
// first.
std::vector<std::size_t> reservations;
// Notes the size and leaves the buffer alone, which lets the largest accepted size be tested
// without taking 512 MiB of memory.
void recordReserve(std::vector<std::uint8_t>&, std::size_t size) { reservations.push_back(size); }

// The limit is inclusive: 512 * 1024 * 1024 = 536870912 passes and one byte more is refused.
TEST(Transfer, SizeLimitIsJudgedBeforeAnythingIsReserved) {
  reservations.clear();
  const std::string path = "1:/mem/a_0001.xrz";
  {
    std::vector<std::uint8_t> partial;
    auto o = run({headerFrame(536870913)}, {}, partial, path, nullptr, false, recordReserve);
    ASSERT_FALSE(o.result.has_value());
    EXPECT_TRUE(reservations.empty());
    EXPECT_TRUE(o.acks.empty());  // failed before any acknowledgement
  }
  {
    // Exactly 512 MiB is accepted: the one reservation is asked for (and not
    // made here), then the logger goes away after the first acknowledgement.
    std::vector<std::uint8_t> partial;
    auto o = run({headerFrame(536870912)}, {}, partial, path, nullptr, false, recordReserve);
    ASSERT_FALSE(o.result.has_value());
    EXPECT_EQ(o.result.error().Kind, DeviceErrorKind::Dropped) << o.result.error().Message;
    EXPECT_EQ(reservations, std::vector<std::size_t>{536870912});
    // Less than 1 MiB of capacity shows that transfer leaves the reserving to the given function
    // and does not grow the buffer from the announced size itself.
    EXPECT_LT(partial.capacity(), 1u << 20);
    EXPECT_EQ(o.acks, std::vector<std::int64_t>{0});
  }
}

// Each block starts with bytes already held and checks the first offset asked for, which is the
// number held as long as the file is at least that long. What the logger then sends decides
// between going on, starting again and failing.
TEST(Transfer, ResumeCases) {
  auto file = pattern(1000, 7);
  // A true beginning of the same file, so a resumed transfer can be compared with the whole of it.
  std::vector<std::uint8_t> held300(file.begin(), file.begin() + 300);
  {
    // A piece at the byte asked for continues the file.
    std::vector<std::uint8_t> partial = held300;
    logCapture log;
    auto o = run({headerFrame(1000)}, {dataFrame(300, part(file, 300, 700))}, partial);
    ASSERT_TRUE(o.result.has_value()) << o.result.error().Message;
    EXPECT_EQ(*o.result, file);
    EXPECT_EQ(o.acks, std::vector<std::int64_t>{300});
    EXPECT_NE(log.text().find("[device] 1:/mem/a_0001.xrz: resuming at byte 300 of 1000\n"), std::string::npos);
  }
  {
    // A logger that starts again from 0 is accepted, with the warning.
    std::vector<std::uint8_t> partial = held300;
    logCapture log;
    auto o =
        run({headerFrame(1000)}, {dataFrame(0, part(file, 0, 600)), dataFrame(600, part(file, 600, 400))}, partial);
    ASSERT_TRUE(o.result.has_value()) << o.result.error().Message;
    EXPECT_EQ(*o.result, file);
    // The first request still names byte 300. The piece from 0 replaces the held bytes instead of
    // following them, so 600 are held afterwards and the next request names 600.
    EXPECT_EQ(o.acks, (std::vector<std::int64_t>{300, 600}));
    EXPECT_NE(log.text().find("[device] WARNING: 1:/mem/a_0001.xrz: the MyChron did not resume at byte 300; "
                              "starting again from 0\n"),
              std::string::npos)
        << log.text();
  }
  {
    // Only the first piece on a connection may start again: a later piece at
    // 0 is a wrong offset, not a second restart, whether bytes were held
    // before the first or not.
    for (bool resumed : {true, false}) {
      std::vector<std::uint8_t> partial = resumed ? held300 : std::vector<std::uint8_t>{};
      logCapture log;
      auto o = run({headerFrame(1000)}, {dataFrame(0, part(file, 0, 100)), dataFrame(0, part(file, 0, 100))}, partial);
      ASSERT_FALSE(o.result.has_value());
      EXPECT_EQ(o.result.error().Kind, DeviceErrorKind::UnexpectedReply);
      EXPECT_EQ(o.result.error().Message, "The MyChron sent data for byte 0 when byte 100 was asked for.");
      EXPECT_EQ(log.lines("did not resume").size(), resumed ? 1u : 0u);
      // Both rounds end with the same 100 bytes: in the resumed one the restart had already thrown
      // away the 300 held before.
      EXPECT_EQ(partial, std::vector<std::uint8_t>(file.begin(), file.begin() + 100));
    }
  }
  {
    // Any other offset ends the transfer; the held bytes stay for a later attempt.
    std::vector<std::uint8_t> partial = held300;
    // Offset 200 lies inside the 300 bytes held and its data would even match, but an overlapping
    // piece is refused like a gap.
    auto o = run({headerFrame(1000)}, {dataFrame(200, part(file, 200, 100))}, partial);
    ASSERT_FALSE(o.result.has_value());
    EXPECT_EQ(o.result.error().Kind, DeviceErrorKind::UnexpectedReply);
    EXPECT_EQ(o.result.error().Message, "The MyChron sent data for byte 200 when byte 300 was asked for.");
    EXPECT_EQ(partial, held300);
  }
  {
    // More held than the file now has: start again at 0.
    std::vector<std::uint8_t> partial(1000, 0xEE);
    auto o = run({headerFrame(800)}, {dataFrame(0, part(file, 0, 800))}, partial);
    ASSERT_TRUE(o.result.has_value()) << o.result.error().Message;
    EXPECT_EQ(*o.result, std::vector<std::uint8_t>(file.begin(), file.begin() + 800));
    EXPECT_EQ(o.acks, std::vector<std::int64_t>{0});
  }
}

TEST(Transfer, StopBetweenPiecesAndAfterTheLast) {
  auto file = pattern(200);
  {
    auto stop = std::make_shared<std::atomic<bool>>(false);
    std::vector<std::uint8_t> partial;
    // The progress function asks to stop after the first piece: no second ack.
    auto rec = std::make_shared<test::served>();
    fakeLogger logger({fileScript(rec, {headerFrame(200)},
                                  {dataFrame(0, part(file, 0, 100)), dataFrame(100, part(file, 100, 100))})});
    // Built here and not through `run`, which can raise the flag only once the whole file is held.
    deviceConnection conn(logger.config(test::closedUdpPort()), nullptr, stop, ombrel::test::around(util::RealClock()));
    ASSERT_FALSE(conn.open().has_value());
    TransferTrace trace;
    auto r = conn.transfer(readRequest{"1:/mem/a.xrz"}, trace, partial,
                           [&](std::int64_t, std::int64_t) { stop->store(true); });
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Kind, DeviceErrorKind::Cancelled);
    EXPECT_EQ(r.error().Message, "Stopped from the Ombrel Link menu.");
    // The piece that arrived before the stop is kept, so a later attempt can go on from byte 100.
    EXPECT_EQ(partial.size(), 100u);
  }
  {
    // A stop asked for once the last piece arrived does not undo the success.
    auto stop = std::make_shared<std::atomic<bool>>(false);
    std::vector<std::uint8_t> partial;
    // The flag goes up in the progress call for 200 of 200 bytes, after which transfer must still
    // return the file.
    auto o = run({headerFrame(200)}, {dataFrame(0, part(file, 0, 100)), dataFrame(100, part(file, 100, 100))}, partial,
                 "1:/mem/a.xrz", stop, true);
    ASSERT_TRUE(o.result.has_value()) << o.result.error().Message;
    EXPECT_EQ(*o.result, file);
  }
}

TEST(Transfer, TheListIsAskedForWithTheEmptyPath) {
  auto rec = std::make_shared<test::served>();
  fakeLogger logger({[rec](test::loggerPeer& peer) {
    if (!peer.greet()) return;
    auto cmd = peer.read();
    if (cmd) {
      std::lock_guard lock(rec->mu);
      // Reads the path as a zero-terminated string from byte 32 of the command's payload; for the
      // list its first byte is already the terminator, which gives "".
      rec->paths.emplace_back(reinterpret_cast<const char*>(cmd->Payload.data() + 32));
    }
    // and hangs up
  }});
  deviceConnection conn(logger.config(test::closedUdpPort()), nullptr, nullptr,
                        ombrel::test::around(util::RealClock()));
  ASSERT_FALSE(conn.open().has_value());
  TransferTrace trace;
  std::vector<std::uint8_t> partial;
  auto r = conn.transfer(readRequest{}, trace, partial, nullptr);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Kind, DeviceErrorKind::Dropped);
  EXPECT_EQ(r.error().Message,
            "The MyChron closed the connection while this helper was waiting for the header for session list.");
  // Exactly one entry: the command was sent once and not repeated after the logger hung up.
  EXPECT_EQ(rec->Paths(), std::vector<std::string>{""});
}

}  // namespace
}  // namespace ombrel::link
