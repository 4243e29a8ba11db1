#include "mychron-sim/simulator.h"

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "link/net.h"
#include "util/text.h"
#include "mychron-sim/wire.h"

namespace ombrel::sim {

using namespace std::chrono_literals;
using ombrel::util::Sprintf;

namespace {

constexpr std::string_view kMemPrefix = "1:/mem/";
constexpr std::uint16_t kOpFile = 0x0002;
constexpr std::uint16_t kOpList = 0x0024;
constexpr std::size_t kCommandSize = 64;
// How often the loops look at the stop flag when nothing arrives (Stop also
// wakes them at once through Shutdown).
constexpr auto kPoll = 250ms;
// A client that stops reading for this long is given up.
constexpr auto kSendTimeout = 10s;
// The client's frames are HELLOs, commands and acknowledgements: small.
constexpr std::size_t kMaxClientPayload = 65536;
// Sent instead of a frame by the out-of-step fault.
constexpr std::string_view kGarbage = "NOT A FRAME, JUST NOISE.";

// The models differ in the sixth byte alone. Options::helloReply, when given, is sent instead of
// this.
std::vector<std::uint8_t> helloPayload(Model model) {
  return {0, 0, 0, 0, 0x06, static_cast<std::uint8_t>(model == Model::MyChron5S ? 0x09 : 0x19), 0, 0};
}

// A 5S answers "aim-ka" with 236 bytes whose first four carry that length;
// the rest is a status block the client never reads.
std::vector<std::uint8_t> keepaliveAnswer() {
  std::vector<std::uint8_t> a(236, 0);
  Put32(a.data(), 236);
  const char id[] = "MYC5S\0SN 5107422\0FW 01.42.20";
  // sizeof counts the zero bytes between the three texts and the closing one, 29 in all, where
  // strlen would stop after "MYC5S". They fill bytes 8 to 36, clear of the filler that starts at
  // 64.
  std::memcpy(a.data() + 8, id, sizeof id);
  for (std::size_t i = 64; i < a.size(); ++i) a[i] = static_cast<std::uint8_t>(i * 7);
  return a;
}

// The size is compared first, so memcmp cannot read past a short datagram. One extra byte, such as
// a newline, makes it something else.
bool isKeepalive(std::span<const std::uint8_t> d) { return d.size() == 6 && std::memcmp(d.data(), "aim-ka", 6) == 0; }

}  // namespace

// What the logger holds; never changed once built, shared by the transfers
// that serve from it.
struct Catalogue {
  std::vector<SessionFile> sessions;
  std::vector<std::uint8_t> list;
};

namespace {

// Used by Start and SetSessions alike, so a raw list from the options also outlives a change of
// sessions.
std::shared_ptr<const Catalogue> makeCatalogue(std::vector<SessionFile> sessions, const Options& o) {
  auto c = std::make_shared<Catalogue>();
  c->sessions = std::move(sessions);
  // Reads c->sessions, because the parameter has just been moved from.
  std::string list = o.rawList ? *o.rawList : MakeSessionList(c->sessions, o.listHeader);
  c->list.assign(list.begin(), list.end());
  return c;
}

}  // namespace

// The state that the two threads and the public calls share. It stays at one address for the
// simulator's whole life, since both threads hold a plain pointer to it.
struct Simulator::Impl {
  // Constant after Start.
  Options opts;
  std::vector<std::uint8_t> hello;
  std::vector<std::uint8_t> kaAnswer;
  net::Socket listener;
  net::Socket udp;
  std::uint16_t tcpPort = 0;
  std::uint16_t kaPort = 0;

  std::thread tcpThread;
  std::thread udpThread;
  // Atomic because the loops read it without a lock. Stop still sets it under mu, so that pause
  // and acceptLoop cannot miss the change.
  std::atomic<bool> stopping{false};
  std::mutex stopMu;     // serialises Stop
  bool stopped = false;  // guarded by stopMu

  mutable std::mutex mu;
  std::condition_variable wake;  // piece delays end early on Stop
  // Adds up over the simulator's whole life; SetFaults leaves it alone.
  Record record;                 // guarded by mu
  Faults faults;                 // guarded by mu
  // How far the faults have got since they were set; guarded by mu.
  std::size_t piecesServed = 0;
  // Once set, these two keep later connections free of the same fault unless its "every time"
  // switch is on. SetFaults clears them.
  bool dropFired = false;
  bool stallFired = false;
  int refusedSoFar = 0;
  int kaAnswered = 0;
  std::shared_ptr<const Catalogue> catalogue;  // guarded by mu
  // Shared, so that Stop can hold the socket and shut it down while the accept thread may be
  // letting go of it.
  std::shared_ptr<net::Socket> current;        // guarded by mu; the connection being served

  // Called with mu released throughout, so the log function may itself call Seen or SetFaults.
  void log(const std::string& line) const {
    if (opts.log) opts.log(line);
  }
  // Waits d, or less when the simulator stops; false when it stops.
  bool pause(std::chrono::milliseconds d) {
    if (d <= 0ms) return !stopping;
    std::unique_lock lock(mu);
    // The predicate covers a stop that came before the wait began, as well as wake-ups without a
    // cause.
    wake.wait_for(lock, d, [this] { return stopping.load(); });
    return !stopping;
  }
  void acceptLoop();
  void keepaliveLoop();
};

namespace {

// One transfer: the bytes of the list or of a file, from the command to the
// next command.
struct Transfer {
  std::shared_ptr<const Catalogue> keep;  // keeps `bytes` alive
  std::span<const std::uint8_t> bytes;
  bool isList = false;
  // A first acknowledgement other than 0 is how a resumed transfer is recognised.
  bool firstAck = true;
  std::string label;
};

// The logger's side of one TCP connection, run on the accept thread.
class Conversation {
 public:
  Conversation(Simulator::Impl& sim, net::Socket& sock, int number) : sim_(sim), sock_(sock), number_(number) {}

  void Run() {
    {
      std::lock_guard lock(sim_.mu);
      const Faults& f = sim_.faults;
      // Shares stallFired with the stall after N pieces, so without stallEveryTime just one of the
      // two fires until the faults are set again.
      if (f.stallOnConnect && (f.stallEveryTime || !sim_.stallFired)) {
        sim_.stallFired = true;
        ++sim_.record.stalls;
        stalled_ = true;
      }
    }
    if (stalled_) sim_.log(Sprintf("connection %d: stalling from the start (no HELLO reply)", number_));

    // Lives as long as the connection, because a frame may arrive split over several receives and
    // one receive may hold several frames.
    FrameParser parser(kMaxClientPayload);
    std::vector<std::uint8_t> in(16384);
    while (!sim_.stopping) {
      auto got = sock_.Receive(in, kPoll);
      if (!got) {
        // Running out of time just means a quiet client; the loop goes round to look at the stop
        // flag.
        if (got.error().cause == net::Cause::TimedOut) continue;
        return;
      }
      // Zero bytes means the client has closed its side.
      if (*got == 0) return;
      parser.Append({in.data(), *got});
      while (auto frame = parser.Next()) {
        if (!onFrame(*frame)) return;
      }
      // Looked at after the loop above, so frames that were complete before the broken bytes still
      // get their answers.
      if (parser.Failed()) {
        {
          std::lock_guard lock(sim_.mu);
          ++sim_.record.badFrames;
        }
        sim_.log(Sprintf("connection %d: %s; hanging up", number_, parser.Error().c_str()));
        return;
      }
    }
  }

 private:
  // False ends the connection.
  bool onFrame(const WireFrame& f) {
    // HELLO and acknowledgement share a tag, and the payload size tells them apart: four bytes are
    // an offset, any other size is a HELLO.
    if (f.tag == "STCP" && f.payload.size() == 4) return onAck(Get32(f.payload.data()));
    if (f.tag == "STCP") return onHello();
    if (f.tag == "STNC") return onCommand(f.payload);
    {
      std::lock_guard lock(sim_.mu);
      ++sim_.record.badFrames;
    }
    sim_.log(
        Sprintf("connection %d: ignored a %s frame of %lld B", number_, f.tag.c_str(), (long long)f.payload.size()));
    // An unknown tag leaves the framing intact, so the connection goes on, unlike after a parser
    // failure.
    return true;
  }

  bool send(std::span<const std::uint8_t> bytes) {
    auto r = sock_.SendAll(bytes, kSendTimeout);
    if (!r) sim_.log(Sprintf("connection %d: send failed: %s", number_, r.error().text.c_str()));
    return r.has_value();
  }

  bool onHello() {
    {
      std::lock_guard lock(sim_.mu);
      ++sim_.record.hellos;
    }
    // A stalled connection still reads and records what comes in but answers nothing, so the
    // client sees an open line that stays silent.
    if (stalled_) return true;
    return send(writer_.Build("STCP", sim_.opts.frameFlag, sim_.hello, {}));
  }

  bool header(std::span<const std::uint8_t> command, std::uint32_t size) {
    // The header echoes the command's first half, with the size at 16.
    std::uint8_t h[kCommandSize] = {};
    std::memcpy(h, command.data(), 32);
    // Has to follow the copy, which would otherwise put the command's own bytes 16 to 19 over the
    // size.
    Put32(h + 16, size);
    return send(writer_.Build("STNC", sim_.opts.frameFlag, h, {}));
  }

  bool onCommand(const std::vector<std::uint8_t>& p) {
    // The reads below reach up to byte 63, so a shorter command is counted as bad and ignored. A
    // longer one is accepted and the excess is not looked at.
    if (p.size() < kCommandSize) {
      {
        std::lock_guard lock(sim_.mu);
        ++sim_.record.badFrames;
      }
      sim_.log(Sprintf("connection %d: ignored a command of %lld B", number_, (long long)p.size()));
      return true;
    }
    // The opcode lies at byte 8 and the path at 32, ended by a zero byte or by the 32 bytes
    // running out. "1:/mem/a_0001.xrz" takes 17 of them.
    std::uint16_t opcode = Get16(p.data() + 8);
    std::size_t len = 0;
    while (len < 32 && p[32 + len] != 0) ++len;
    std::string path(reinterpret_cast<const char*>(p.data() + 32), len);
    // A list request is recorded with an empty path, whatever its path field held.
    if (opcode == kOpList) path.clear();

    std::shared_ptr<const Catalogue> cat;
    std::chrono::milliseconds delay{};
    {
      std::lock_guard lock(sim_.mu);
      sim_.record.paths.push_back(path);
      // Copying the pointer under the lock is enough: the catalogue does not change, so the search
      // and the transfer can go on without mu.
      cat = sim_.catalogue;
      delay = sim_.faults.pieceDelay;
    }
    // A new command ends the transfer before it. If nothing is found, none is left, and onAck then
    // leaves acknowledgements unanswered.
    transfer_.reset();
    if (opcode == kOpList) {
      transfer_ = Transfer{cat, cat->list, true, true, "the session list"};
    } else if (opcode == kOpFile && path.starts_with(kMemPrefix)) {
      std::string_view name = std::string_view(path).substr(kMemPrefix.size());
      for (const SessionFile& s : cat->sessions) {
        // Names match exactly, capitals included, and the first of two equal names is served.
        if (s.name == name) {
          transfer_ = Transfer{cat, s.data, false, true, path};
          break;
        }
      }
    }
    if (stalled_) return true;

    // The logger announces a missing file as empty: a first header of 0 and
    // then a second one of 0, the same as for a file that really is empty.
    std::uint32_t size = transfer_ ? static_cast<std::uint32_t>(transfer_->bytes.size()) : 0;
    if (transfer_) {
      sim_.log(Sprintf("connection %d: %s asked for, %u bytes", number_, transfer_->label.c_str(), size));
    } else {
      sim_.log(Sprintf("connection %d: no such file \"%s\" (opcode 0x%04x); announcing 0 bytes", number_, path.c_str(),
                       opcode));
    }
    if (!sim_.pause(delay)) return false;
    if (sim_.opts.twoHeaderSize || size == 0) {
      if (!header(p, 0)) return false;
    }
    return header(p, size);
  }

  // An acknowledgement names the byte the client wants next, and one piece from there is the
  // answer. All fault decisions and counts are made in one go under mu; the waiting, sending and
  // logging come after it is released, so SetFaults, Seen and Stop are not held up.
  bool onAck(std::uint32_t offset) {
    std::uint32_t from = offset;
    std::uint32_t sentOffset = offset;
    std::size_t len = 0;
    // The "now" faults strike instead of a piece, the "after" faults once this piece has gone out.
    bool dropNow = false, stallNow = false, dropAfter = false, stallAfter = false;
    bool garbage = false, badSum = false, counted = false;
    std::chrono::milliseconds delay{};
    {
      std::lock_guard lock(sim_.mu);
      sim_.record.acks.push_back(offset);
    }
    if (stalled_) return true;
    if (!transfer_) {
      sim_.log(
          Sprintf("connection %d: an acknowledgement for byte %u outside a transfer, unanswered", number_, offset));
      return true;
    }
    {
      std::lock_guard lock(sim_.mu);
      const Faults& f = sim_.faults;
      // Unless onList is set, pieces of the list neither set off the counted faults nor move their
      // counters.
      counted = !transfer_->isList || f.onList;
      bool dropArmed = counted && (f.dropEveryTime || !sim_.dropFired);
      bool stallArmed = counted && (f.stallEveryTime || !sim_.stallFired);

      // A point already reached before this piece (a count of 0) fires now.
      if (dropArmed &&
          ((f.dropAfterPieces && pieces_ >= *f.dropAfterPieces) || (f.dropAfterBytes && bytes_ >= *f.dropAfterBytes))) {
        dropNow = true;
        sim_.dropFired = true;
        ++sim_.record.drops;
      } else if (stallArmed && f.stallAfterPieces && pieces_ >= *f.stallAfterPieces) {
        stallNow = true;
        sim_.stallFired = true;
        ++sim_.record.stalls;
      } else {
        // A restart sends from byte 0 with a truthful label, so the client can see that it did not
        // get the offset it asked for.
        if ((f.restartOnResume && transfer_->firstAck && offset != 0) || f.restartEveryAck) from = 0;
        std::size_t size = transfer_->bytes.size();
        // The last piece is what remains: of 10000 bytes in pieces of 4096, the one at 8192 has
        // 1808. At the end or beyond it the length is 0.
        len = from < size ? std::min(sim_.opts.pieceSize, size - from) : 0;
        if (dropArmed && f.dropAfterBytes && bytes_ + len >= *f.dropAfterBytes) {
          // Cuts the piece so that the drop comes at the exact byte: with a limit of 10000 and
          // 8192 bytes sent, 1808 go out. It cannot go below zero, because a limit already reached
          // was caught by the first branch.
          len = *f.dropAfterBytes - bytes_;
          dropAfter = true;
        }
        sentOffset = from;
        if (counted) {
          // Counts over all connections since the faults were set, while pieces_ starts at 0 on a
          // new connection. "The Nth piece" therefore goes by this number and the drops and stalls
          // by the other.
          std::size_t n = ++sim_.piecesServed;
          garbage = f.garbageAtPiece == n;
          badSum = f.badChecksumAtPiece == n;
          // Only the label moves, one piece size ahead; the bytes sent are still those at from.
          if (f.wrongOffsetAtPiece == n) sentOffset = from + static_cast<std::uint32_t>(sim_.opts.pieceSize);
        }
        // The + 1 stands for the piece about to go out: with a limit of 3, the third piece is sent
        // and then the connection closes.
        if (dropArmed && f.dropAfterPieces && pieces_ + 1 >= *f.dropAfterPieces) dropAfter = true;
        // When both fall on the same piece the drop wins, and the stall stays armed.
        if (!dropAfter && stallArmed && f.stallAfterPieces && pieces_ + 1 >= *f.stallAfterPieces) stallAfter = true;
        if (dropAfter) {
          sim_.dropFired = true;
          ++sim_.record.drops;
        }
        if (stallAfter) {
          sim_.stallFired = true;
          ++sim_.record.stalls;
        }
        if (!garbage) {
          ++sim_.record.pieces;
          sim_.record.bytes += static_cast<std::int64_t>(len);
        }
        delay = f.pieceDelay;
      }
    }
    transfer_->firstAck = false;
    if (dropNow) {
      sim_.log(Sprintf("connection %d: dropping it at byte %u (fault)", number_, offset));
      return false;
    }
    if (stallNow) {
      sim_.log(Sprintf("connection %d: stalling at byte %u (fault)", number_, offset));
      stalled_ = true;
      return true;
    }
    if (!sim_.pause(delay)) return false;
    if (garbage) {
      sim_.log(Sprintf("connection %d: sending noise instead of the piece at byte %u (fault)", number_, from));
      // Leaves pieces_ and bytes_ as they are and keeps the connection open, so it is up to the
      // client to notice the noise.
      return send({reinterpret_cast<const std::uint8_t*>(kGarbage.data()), kGarbage.size()});
    }
    {
      std::uint8_t prefix[4];
      Put32(prefix, sentOffset);
      std::uint16_t delta = badSum ? 0x5A5A : 0;
      // Past the end (a client asking beyond the size) the piece is empty.
      auto piece =
          from < transfer_->bytes.size() ? transfer_->bytes.subspan(from, len) : std::span<const std::uint8_t>{};
      if (!send(writer_.Build("STCP", sim_.opts.frameFlag, prefix, piece, delta))) {
        return false;
      }
    }
    // Reached after a successful send, so a failed one does not move this connection's counts.
    if (counted) {
      ++pieces_;
      bytes_ += len;
    }
    if (from != offset)
      sim_.log(Sprintf("connection %d: asked for byte %u, started again from 0 (fault)", number_, offset));
    if (sentOffset != from)
      sim_.log(Sprintf("connection %d: labelled the piece at %u as %u (fault)", number_, from, sentOffset));
    if (badSum) sim_.log(Sprintf("connection %d: spoilt the checksum of the piece at %u (fault)", number_, from));
    if (dropAfter) {
      sim_.log(Sprintf("connection %d: dropping it after %lld pieces, %lld bytes (fault)", number_, (long long)pieces_,
                       (long long)bytes_));
      return false;
    }
    if (stallAfter) {
      sim_.log(Sprintf("connection %d: stalling after %lld pieces (fault)", number_, (long long)pieces_));
      stalled_ = true;
    }
    return true;
  }

  Simulator::Impl& sim_;
  net::Socket& sock_;
  int number_;
  FrameWriter writer_;
  std::optional<Transfer> transfer_;
  bool stalled_ = false;
  // Counted pieces (and their file bytes) sent on this connection.
  std::size_t pieces_ = 0;
  std::size_t bytes_ = 0;
};

}  // namespace

void Simulator::Impl::acceptLoop() {
  while (!stopping) {
    auto accepted = listener.Accept(kPoll);
    if (!accepted) {
      // On a stop, going round again ends the loop through its condition, without logging the
      // shutdown as a failure.
      if (accepted.error().cause == net::Cause::TimedOut || stopping) continue;
      log(Sprintf("accept failed: %s", accepted.error().text.c_str()));
      // Keeps an accept that fails again and again from spinning, and still ends early on Stop.
      pause(50ms);
      continue;
    }
    auto conn = std::make_shared<net::Socket>(std::move(*accepted));
    int number = 0;
    bool refuse = false;
    {
      std::lock_guard lock(mu);
      // Tested under the same lock that sets current. Either Stop finds this connection there and
      // shuts it down, or the flag is seen here; without the lock a connection could slip between
      // the two and hold up the join.
      if (stopping) break;
      number = ++record.connections;
      if (refusedSoFar < faults.refuseConnections) {
        ++refusedSoFar;
        ++record.refused;
        refuse = true;
      } else {
        current = conn;
      }
    }
    if (refuse) {
      log(Sprintf("connection %d: hung up at once (fault)", number));
      continue;  // conn goes out of scope: closed without a byte read
    }
    (void)conn->SetNoDelay(true);  // only latency depends on it
    log(Sprintf("connection %d: accepted", number));
    // Runs until the connection ends, so a second client waits unaccepted until then.
    Conversation(*this, *conn, number).Run();
    {
      std::lock_guard lock(mu);
      current.reset();
    }
    // The last owner closes it: here, or Stop after its Shutdown.
    conn.reset();
    log(Sprintf("connection %d: closed", number));
  }
}

void Simulator::Impl::keepaliveLoop() {
  std::vector<std::uint8_t> buf(2048);
  while (!stopping) {
    auto d = udp.ReceiveFrom(buf, kPoll);
    if (!d) {
      // Windows reports an earlier answer's port-unreachable as an error of
      // the next receive; it says nothing about this socket.
      continue;
    }
    if (!isKeepalive({buf.data(), d->size})) continue;
    bool answer = false;
    {
      std::lock_guard lock(mu);
      ++record.keepalives;
      // Keepalives are counted for both models, but just the 5S answers. The limit is held against
      // kaAnswered, which SetFaults resets, and not against the record's total.
      if (opts.model == Model::MyChron5S && (!faults.keepaliveAnswers || kaAnswered < *faults.keepaliveAnswers)) {
        ++kaAnswered;
        ++record.keepaliveAnswers;
        answer = true;
      }
    }
    if (answer) (void)udp.SendTo(kaAnswer, d->address, d->port);  // a lost answer is what UDP allows
  }
}

std::expected<std::unique_ptr<Simulator>, std::string> Simulator::Start(Options options) {
  auto impl = std::make_unique<Impl>();
  impl->opts = std::move(options);
  // With a size of 0 the pieces would be empty and a transfer could not move forward.
  if (impl->opts.pieceSize == 0) impl->opts.pieceSize = 1;
  impl->hello = impl->opts.helloReply ? *impl->opts.helloReply : helloPayload(impl->opts.model);
  impl->kaAnswer = keepaliveAnswer();
  impl->faults = impl->opts.faults;
  impl->catalogue = makeCatalogue(std::move(impl->opts.sessions), impl->opts);
  // A vector that was moved from may hold anything, so it is emptied for certain.
  impl->opts.sessions.clear();

  auto listener = net::Socket::ListenTCP(net::kLoopback, impl->opts.tcpPort, 8);
  if (!listener) {
    return std::unexpected(Sprintf("Could not listen on 127.0.0.1 TCP port %u: %s.",
                                   static_cast<unsigned>(impl->opts.tcpPort), listener.error().text.c_str()));
  }
  // Both sockets are opened before any thread starts, so a failure here can simply return, with
  // nothing to join.
  auto udp = net::Socket::BindUDP(net::kLoopback, impl->opts.keepalivePort);
  if (!udp) {
    return std::unexpected(Sprintf("Could not bind 127.0.0.1 UDP port %u: %s.",
                                   static_cast<unsigned>(impl->opts.keepalivePort), udp.error().text.c_str()));
  }
  impl->listener = std::move(*listener);
  impl->udp = std::move(*udp);
  // Asked back from the sockets, because port 0 lets the system choose.
  impl->tcpPort = impl->listener.LocalPort();
  impl->kaPort = impl->udp.LocalPort();
  // Moving the unique_ptr into the Simulator leaves the Impl where it is, so this pointer stays
  // good until the destructor, which joins the threads first.
  Impl* raw = impl.get();
  impl->tcpThread = std::thread([raw] { raw->acceptLoop(); });
  impl->udpThread = std::thread([raw] { raw->keepaliveLoop(); });
  return std::unique_ptr<Simulator>(new Simulator(std::move(impl)));
}

Simulator::Simulator(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// The threads have to be joined before impl_ goes: they use it, and destroying a std::thread that
// was not joined ends the program.
Simulator::~Simulator() { Stop(); }

std::uint16_t Simulator::TcpPort() const { return impl_->tcpPort; }
std::uint16_t Simulator::KeepalivePort() const { return impl_->kaPort; }

ombrel::link::Config Simulator::ClientConfig() const {
  ombrel::link::Config c = ombrel::link::DefaultConfig();
  // The address and ports lead to this simulator, with the ports it really got; settings not named
  // here keep their defaults.
  c.DeviceHost = "127.0.0.1";
  c.TCPPort = impl_->tcpPort;
  c.KeepalivePort = impl_->kaPort;
  c.FrameTimeout = 2s;
  c.ConnectTimeout = 1s;
  c.RetryDelay = 10ms;
  c.Attempts = 3;
  c.KeepaliveInterval = 100ms;
  c.KeepaliveStall = 1s;
  c.Overridden = true;
  return c;
}

// Starts the counting afresh, so "the Nth piece" means the Nth from now on. A connection being
// served keeps its own pieces_, bytes_ and stalled state.
void Simulator::SetFaults(Faults f) {
  std::lock_guard lock(impl_->mu);
  impl_->faults = std::move(f);
  impl_->piecesServed = 0;
  impl_->dropFired = false;
  impl_->stallFired = false;
  impl_->refusedSoFar = 0;
  impl_->kaAnswered = 0;
}

void Simulator::SetSessions(std::vector<SessionFile> s) {
  // Built before the lock is taken, so a long list does not hold up the connection being served.
  auto cat = makeCatalogue(std::move(s), impl_->opts);
  std::lock_guard lock(impl_->mu);
  impl_->catalogue = std::move(cat);
}

Record Simulator::Seen() const {
  std::lock_guard lock(impl_->mu);
  // The copy is made under the lock, so its counts belong together.
  return impl_->record;
}

// May be called more than once; a second caller waits on stopMu until the first has finished. It
// must not be called from the log function, which runs on the accept thread: that thread would
// have to join itself.
void Simulator::Stop() {
  std::lock_guard stopLock(impl_->stopMu);
  if (impl_->stopped) return;
  impl_->stopped = true;
  std::shared_ptr<net::Socket> conn;
  {
    std::lock_guard lock(impl_->mu);
    // Set under mu so that it cannot fall between pause testing the flag and going to sleep, which
    // would lose the wake-up.
    impl_->stopping = true;
    conn = impl_->current;
    impl_->wake.notify_all();
  }
  // Shutdown wakes a thread blocked on a socket; Close waits until both threads are joined, so
  // neither can use a socket that is already closed.
  impl_->listener.Shutdown();
  impl_->udp.Shutdown();
  if (conn) conn->Shutdown();
  conn.reset();
  if (impl_->tcpThread.joinable()) impl_->tcpThread.join();
  if (impl_->udpThread.joinable()) impl_->udpThread.join();
  impl_->listener.Close();
  impl_->udp.Close();
}

}  // namespace ombrel::sim
