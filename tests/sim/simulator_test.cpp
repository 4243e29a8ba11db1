// The logger simulator, checked over raw loopback sockets with hand-made
// frames, so that the device link's tests can rely on it.
#include "mychron-sim/simulator.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <string>
#include <thread>

#include "link/net.h"
#include "link/sessions.h"
#include "mychron-sim/wire.h"
#include "sim/raw_client.h"
#include "support/logger.h"

namespace ombrel::sim {
namespace {

using namespace std::chrono_literals;
using ombrel::test::startSimulator;
using ::testing::ElementsAre;

// Byte i is fill + i*31 + i/256, cut to 8 bits. Since 31*256 is a multiple of 256, the data would
// repeat every 256 bytes without the last term, and all 4096-byte pieces would look alike. With
// it, byte 0 is fill and byte 4096 is fill + 16, so a piece served from the wrong offset shows up.
SessionFile session(std::string name, std::size_t size, std::uint8_t fill = 0) {
  SessionFile s;
  s.name = std::move(name);
  s.data.resize(size);
  for (std::size_t i = 0; i < size; ++i) s.data[i] = static_cast<std::uint8_t>(fill + i * 31 + (i >> 8));
  return s;
}

// Without helloReply the model decides the reply. With it the given bytes go out instead, here six
// rather than eight, still inside a complete frame.
TEST(Simulator, AnswersHelloByModelOrAsConfigured) {
  struct Case {
    Model model;
    std::optional<Bytes> reply;
    Bytes expected;
  } cases[] = {
      {Model::MyChron5S, {}, {0, 0, 0, 0, 0x06, 0x09, 0, 0}},
      {Model::MyChron5, {}, {0, 0, 0, 0, 0x06, 0x19, 0, 0}},
      {Model::MyChron5S, Bytes{0, 0, 0, 0, 0x06, 0x08}, {0, 0, 0, 0, 0x06, 0x08}},
  };
  for (const Case& c : cases) {
    Options o;
    o.model = c.model;
    o.helloReply = c.reply;
    auto sim = startSimulator(o);
    ASSERT_TRUE(sim);
    RawClient client(sim->TcpPort());
    client.Send(kHello);
    auto f = client.Next();
    ASSERT_TRUE(f.has_value());
    EXPECT_EQ(f->tag, "STCP");
    EXPECT_EQ(f->payload, c.expected);
    // The reply's trailer, checked by hand: "<STCP", the byte sum, ">".
    const Bytes& raw = client.Raw();
    // Framing adds 20 bytes, the last 8 of them the trailer, so an 8-byte payload makes 28 raw
    // bytes. In the first case the sum is 0x06 + 0x09 = 15, sent low byte first as 15, 0.
    ASSERT_EQ(raw.size(), c.expected.size() + 20);
    unsigned sum = 0;
    for (auto b : c.expected) sum += b;
    EXPECT_THAT(Bytes(raw.end() - 8, raw.end()), ElementsAre('<', 'S', 'T', 'C', 'P', sum & 255, sum >> 8, '>'));
    Record r = sim->Seen();
    EXPECT_EQ(r.connections, 1);
    EXPECT_EQ(r.hellos, 1);
  }
}

TEST(Simulator, ListsSessionsWithOrWithoutHeaderRow) {
  SessionFile a = session("a_0001.xrz", 1234);
  a.date = "12/05/2024";
  a.hour = "10:31:07";
  a.driver = "Ana";
  a.track = "Lonato, South Garda";
  SessionFile b = session("a_0002.xrz", 99);
  // Leaves the size column empty although the file has 99 bytes; the reader below must then report
  // no size rather than 0.
  b.listSize = false;
  // A row has 14 columns like the header row, and unset ones stay empty. The comma inside the
  // track name is why that field is quoted.
  const std::string rows =
      "a_0001.xrz,1234,12/05/2024,10:31:07,,,,Ana,\"Lonato, South Garda\",,,,,\r\n"
      "a_0002.xrz,,,,,,,,,,,,,\r\n";
  const std::string head =
      "name,size,date,hour,nlap,nbest,best,pilota,track_name,veicolo,campionato,venue_type,mode,trk\r\n";
  for (bool header : {true, false}) {
    Options o;
    o.sessions = {a, b};
    o.listHeader = header;
    o.pieceSize = 50;  // the list comes in several pieces
    auto sim = startSimulator(o);
    ASSERT_TRUE(sim);
    RawClient client(sim->TcpPort());
    Bytes list = client.Fetch("");
    EXPECT_EQ(std::string(list.begin(), list.end()), (header ? head : "") + rows);
    EXPECT_THAT(sim->Seen().paths, ElementsAre(""));
  }
  // The program's own list reader takes both forms the same way.
  for (bool header : {true, false}) {
    // No socket is involved here: the list goes straight from its maker to the reader, and a
    // header row must not be counted as a session.
    auto parsed = link::parseSessionList(MakeSessionList({a, b}, header));
    ASSERT_EQ(parsed.sessions.size(), 2u);
    EXPECT_EQ(parsed.sessions[0].Bytes, 1234);
    EXPECT_EQ(parsed.sessions[0].Track, "Lonato, South Garda");
    EXPECT_EQ(parsed.sessions[0].Driver, "Ana");
    EXPECT_EQ(parsed.sessions[0].Time, "10:31:07");
    EXPECT_FALSE(parsed.sessions[1].Bytes.has_value());
  }
  Options raw;
  // Sent byte for byte in place of the built list, so a test can serve columns the simulator would
  // not make itself.
  raw.rawList = "name\r\nodd.xrz\r\n";
  auto sim = startSimulator(raw);
  ASSERT_TRUE(sim);
  RawClient client(sim->TcpPort());
  EXPECT_EQ(client.Fetch(""), bytesOf("name\r\nodd.xrz\r\n"));
}

TEST(Simulator, ServesAFileOnePiecePerAcknowledgement) {
  for (bool twoHeaders : {false, true}) {
    Options o;
    // The files differ in size and fill, so serving the first in place of the second would fail
    // both the size and the data check.
    o.sessions = {session("a_0001.xrz", 100), session("a_0007.xrz", 10000, 5)};
    o.twoHeaderSize = twoHeaders;
    o.frameFlag = 0x11;
    auto sim = startSimulator(o);
    ASSERT_TRUE(sim);
    RawClient client(sim->TcpPort());
    client.Send(kHello);
    ASSERT_TRUE(client.Next());
    client.Send(command("1:/mem/a_0007.xrz"));
    auto h = client.Next();
    ASSERT_TRUE(h);
    EXPECT_EQ(h->payload.size(), 64u);
    EXPECT_EQ(h->flag, 0x11);
    // The first of two headers announces 0 and only the second the real size, so a client must not
    // take a first 0 for an empty file.
    if (twoHeaders) {
      EXPECT_EQ(sizeAt16(*h), 0u);
      h = client.Next();
      ASSERT_TRUE(h);
    }
    EXPECT_EQ(sizeAt16(*h), 10000u);
    Bytes data;
    // An acknowledgement carries the offset at which the next piece should start, and 0 starts the
    // transfer. The 10000 bytes come as 4096, 4096 and 1808; each payload begins with its own
    // 4-byte offset, which is not file data and is skipped below.
    for (std::uint32_t at : {0u, 4096u, 8192u}) {
      client.Send(ack(at));
      auto d = client.Next();
      ASSERT_TRUE(d);
      EXPECT_EQ(d->tag, "STCP");
      EXPECT_EQ(Get32(d->payload.data()), at);
      data.insert(data.end(), d->payload.begin() + 4, d->payload.end());
    }
    EXPECT_EQ(data, session("a_0007.xrz", 10000, 5).data);
    // A piece is asked for, never pushed.
    EXPECT_FALSE(client.Next(100ms));
    Record r = sim->Seen();
    EXPECT_THAT(r.paths, ElementsAre("1:/mem/a_0007.xrz"));
    EXPECT_THAT(r.acks, ElementsAre(0u, 4096u, 8192u));
    EXPECT_EQ(r.pieces, 3);
    // File data alone: the three offset words would have made it 10012.
    EXPECT_EQ(r.bytes, 10000);
  }
}

TEST(Simulator, AnnouncesAnUnknownPathAsEmptyInTwoHeaders) {
  Options o;
  o.sessions = {session("a_0001.xrz", 100)};
  auto sim = startSimulator(o);
  ASSERT_TRUE(sim);
  RawClient client(sim->TcpPort());
  client.Send(kHello);
  ASSERT_TRUE(client.Next());
  // The stored name in capitals: paths are matched by case, so this one is unknown.
  client.Send(command("1:/mem/A_0001.XRZ"));
  auto first = client.Next(), second = client.Next();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(sizeAt16(*first), 0u);
  EXPECT_EQ(sizeAt16(*second), 0u);
  EXPECT_FALSE(client.Next(100ms));
}

TEST(Simulator, DropAfterBytesCutsThePieceAndTheNextConnectionResumes) {
  Options o;
  o.sessions = {session("a_0001.xrz", 10000)};
  // Byte 5000 falls inside the second piece: 4096 bytes arrive, then 904, then the connection
  // closes.
  o.faults.dropAfterBytes = 5000;
  auto sim = startSimulator(o);
  ASSERT_TRUE(sim);
  Bytes got;
  {
    RawClient client(sim->TcpPort());
    got = client.Fetch("1:/mem/a_0001.xrz");
    EXPECT_TRUE(client.Closed());
  }
  ASSERT_EQ(got.size(), 5000u);
  RawClient again(sim->TcpPort());
  // Resumes at the count of bytes held, which need not be a multiple of 4096. The rest comes as
  // 4096 bytes from 5000 and 904 from 9096, the last two acknowledgements checked below.
  Bytes rest = again.Fetch("1:/mem/a_0001.xrz", 5000);
  got.insert(got.end(), rest.begin(), rest.end());
  EXPECT_EQ(got, session("a_0001.xrz", 10000).data);
  Record r = sim->Seen();
  EXPECT_EQ(r.connections, 2);
  EXPECT_EQ(r.hellos, 2);
  // The fault fires once, although the second connection also carries 5000 bytes.
  EXPECT_EQ(r.drops, 1);
  EXPECT_THAT(r.acks, ElementsAre(0u, 4096u, 5000u, 9096u));
}

TEST(Simulator, DropAfterPiecesCountsFilePiecesOnEachConnection) {
  for (bool everyTime : {false, true}) {
    SCOPED_TRACE(everyTime ? "every time" : "once");
    Options o;
    o.sessions = {session("a_0001.xrz", 1000)};
    o.pieceSize = 100;  // the list takes several pieces, which do not count
    o.faults.dropAfterPieces = 2;
    o.faults.dropEveryTime = everyTime;
    auto sim = startSimulator(o);
    ASSERT_TRUE(sim);
    for (int connection = 1; connection <= 2; ++connection) {
      RawClient client(sim->TcpPort());
      EXPECT_FALSE(client.Fetch("").empty());
      Bytes got = client.Fetch("1:/mem/a_0001.xrz", 0, false);
      // Two pieces of 100 bytes leave 200. If the fault fires once, the second connection gets all
      // 1000; with dropEveryTime the count starts anew there and it gets 200 again.
      bool drops = connection == 1 || everyTime;
      EXPECT_EQ(got.size(), drops ? 200u : 1000u);
      EXPECT_EQ(client.Closed(), drops);
    }
    EXPECT_EQ(sim->Seen().drops, everyTime ? 2 : 1);
  }
}

TEST(Simulator, PieceFaults) {
  struct Case {
    const char* name;
    Faults faults;
    std::uint32_t resumeAt;  // the first acknowledgement
    // Returns void because the ASSERT macros leave their function without a value. A failed one
    // ends only this check, and the loop goes on to the next case.
    std::function<void(RawClient&, std::optional<WireFrame>)> check;
  };
  // Changes one field of default Faults, so a case runs with a single fault.
  auto fault = [](auto set) {
    Faults f;
    set(f);
    return f;
  };
  // The AtPiece numbers count from 1, so 1 spoils the very first piece. The AfterPieces numbers
  // count pieces already sent, so 0 acts before any piece goes out.
  Case cases[] = {
      {"wrong offset", fault([](Faults& f) { f.wrongOffsetAtPiece = 1; }), 0,
       [](RawClient&, std::optional<WireFrame> d) {
         ASSERT_TRUE(d);
         EXPECT_EQ(Get32(d->payload.data()), 4096u);
       }},
      {"bad checksum", fault([](Faults& f) { f.badChecksumAtPiece = 1; }), 0,
       [](RawClient& c, std::optional<WireFrame> d) {
         EXPECT_FALSE(d);
         // Next gives no frame for a bad checksum, garbage, a stall and a drop alike; BrokenFrame
         // and Closed tell them apart.
         EXPECT_EQ(c.BrokenFrame(), "a STCP frame failed its checksum");
       }},
      {"garbage", fault([](Faults& f) { f.garbageAtPiece = 1; }), 0,
       [](RawClient& c, std::optional<WireFrame> d) {
         EXPECT_FALSE(d);
         EXPECT_THAT(c.BrokenFrame(), ::testing::StartsWith("expected a frame header"));
       }},
      {"restart", fault([](Faults& f) { f.restartOnResume = true; }), 8192,
       [](RawClient&, std::optional<WireFrame> d) {
         ASSERT_TRUE(d);
         // The acknowledgement asked for 8192, yet a full piece from the file's start comes back.
         EXPECT_EQ(Get32(d->payload.data()), 0u);
         EXPECT_EQ(d->payload.size(), 4u + 4096u);
       }},
      {"restart on every acknowledgement", fault([](Faults& f) { f.restartEveryAck = true; }), 8192,
       [](RawClient& c, std::optional<WireFrame> d) {
         ASSERT_TRUE(d);
         EXPECT_EQ(Get32(d->payload.data()), 0u);
         c.Send(ack(4096));
         auto next = c.Next();
         ASSERT_TRUE(next);
         // Still offset 0 after a second acknowledgement, now for 4096, so the transfer makes no
         // progress.
         EXPECT_EQ(Get32(next->payload.data()), 0u);
         EXPECT_EQ(next->payload.size(), 4u + 4096u);
       }},
      {"stall", fault([](Faults& f) { f.stallAfterPieces = 0; }), 0,
       [](RawClient& c, std::optional<WireFrame> d) {
         EXPECT_FALSE(d);
         // The open connection is all that sets a stall apart from the drop below.
         EXPECT_FALSE(c.Closed());
       }},
      {"drop", fault([](Faults& f) { f.dropAfterPieces = 0; }), 0,
       [](RawClient& c, std::optional<WireFrame> d) {
         EXPECT_FALSE(d);
         EXPECT_TRUE(c.Closed());
       }},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    Options o;
    o.sessions = {session("a_0001.xrz", 20000)};
    o.faults = c.faults;
    auto sim = startSimulator(o);
    ASSERT_TRUE(sim);
    RawClient client(sim->TcpPort());
    client.Send(kHello);
    ASSERT_TRUE(client.Next());
    client.Send(command("1:/mem/a_0001.xrz"));
    // Takes the size header, so that the frame handed to the check is the answer to the
    // acknowledgement.
    ASSERT_TRUE(client.Next());
    client.Send(ack(c.resumeAt));
    c.check(client, client.Next(300ms));
  }
}

TEST(Simulator, ServesOneConnectionAtATimeAndCanHangUpOnNewcomers) {
  Options o;
  o.faults.refuseConnections = 1;
  auto sim = startSimulator(o);
  ASSERT_TRUE(sim);
  {
    RawClient refused(sim->TcpPort());
    refused.Send(kHello);
    EXPECT_FALSE(refused.Next());
    EXPECT_TRUE(refused.Closed());
  }
  // Held by pointer so that reset() can close this connection in the middle of the test.
  auto first = std::make_unique<RawClient>(sim->TcpPort());
  first->Send(kHello);
  ASSERT_TRUE(first->Next());
  RawClient second(sim->TcpPort());
  second.Send(kHello);
  EXPECT_FALSE(second.Next(200ms));  // waits in the listen queue
  first.reset();
  // The hello sent while queueing was kept by the socket, so it is answered without being sent
  // again.
  EXPECT_TRUE(second.Next());
  Record r = sim->Seen();
  // The refused connection is among the three, but its hello was not counted, which leaves two
  // hellos.
  EXPECT_EQ(r.connections, 3);
  EXPECT_EQ(r.refused, 1);
  EXPECT_EQ(r.hellos, 2);
}

TEST(Simulator, AnswersTheKeepaliveLikeA5SAndNotLikeAMyChron5) {
  struct Case {
    Model model;
    // Unset leaves the answers to the model; 2 answers the first two keepalives and then stays
    // silent.
    std::optional<int> answers;
    int expected;
  } cases[] = {{Model::MyChron5S, {}, 3}, {Model::MyChron5, {}, 0}, {Model::MyChron5S, 2, 2}};
  for (const Case& c : cases) {
    Options o;
    o.model = c.model;
    o.faults.keepaliveAnswers = c.answers;
    auto sim = startSimulator(o);
    ASSERT_TRUE(sim);
    auto udp = net::Socket::ConnectUDP(net::kLoopback, sim->KeepalivePort());
    ASSERT_TRUE(udp);
    int answered = 0;
    for (int i = 0; i < 3; ++i) {
      ASSERT_TRUE(udp->SendDatagram(bytesOf("aim-ka"), 1s));
      Bytes buf(1024);
      // Waits long while an answer is still due and only briefly where silence is expected. In the
      // last case the third datagram gets 150 ms, as both answers are in by then.
      auto got = udp->Receive(buf, c.expected > answered ? 2s : 150ms);
      if (!got) continue;
      ++answered;
      // The first four bytes, read low byte first, are 0xec = 236, the datagram's own length.
      ASSERT_EQ(*got, 236u);
      EXPECT_THAT(Bytes(buf.begin(), buf.begin() + 4), ElementsAre(0xec, 0, 0, 0));
    }
    EXPECT_EQ(answered, c.expected);
    // Counts keepalives received, answered or not, so it is 3 in every case.
    EXPECT_EQ(sim->Seen().keepalives, 3);
  }
}

TEST(Simulator, MakesDeterministicZlibSessionFiles) {
  // The same name, size and seed must give the same bytes; another seed must change them.
  Bytes a = MakeSessionFile("a_0001.xrz", 50000, 7);
  EXPECT_EQ(a, MakeSessionFile("a_0001.xrz", 50000, 7));
  EXPECT_NE(a, MakeSessionFile("a_0001.xrz", 50000, 8));
  ASSERT_GE(a.size(), 2u);
  // The usual first byte of a zlib stream: deflate with a 32 KB window.
  EXPECT_EQ(a[0], 0x78);
  Bytes out(50001);
  // Goes in as the buffer's capacity and comes out as the unpacked length. The spare byte lets a
  // file one byte too long show as 50001.
  uLongf n = static_cast<uLongf>(out.size());
  ASSERT_EQ(uncompress(out.data(), &n, a.data(), static_cast<uLong>(a.size())), Z_OK);
  EXPECT_EQ(n, 50000u);
  EXPECT_EQ(std::string(out.begin(), out.begin() + 5), "<hCNF");
  EXPECT_LT(a.size(), 50000u);  // logger data compresses
}

}  // namespace
}  // namespace ombrel::sim
