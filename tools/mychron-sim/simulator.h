// The logger simulator: the logger's side of the frame protocol on 127.0.0.1,
// for tests (in-process, ephemeral ports) and for demos (the mychron-sim
// program).
//
// It answers HELLO like a MyChron 5S or a MyChron 5, answers (or ignores) the
// "aim-ka" keepalive, serves the CSV session list and session files by header
// frames and one data frame per acknowledgement, one TCP connection at a time,
// and injects faults on request. It speaks with a frame encoder and decoder of
// its own, independent of the program's, so that the two check each other.
//
// On the wire: HELLO (an STCP frame of any length but 4) is answered with one
// STCP frame; a command (STNC) with 64-byte STNC header frames carrying the
// size at payload offset 16 (one, or 0 and then the size in a second); an
// acknowledgement (STCP, 4 bytes) with one STCP data frame: the offset asked
// for, then up to pieceSize bytes from there. A path that names no session is
// announced as empty, 0 and then 0 again, as the logger does for an empty
// file, so a client hears "empty" rather than waiting for a second header.
// Anything else the client sends is recorded and left unanswered; a frame
// that fails the checks ends the connection.
//
// Thread safety: every public method may be called from any thread; the
// simulator runs its TCP and UDP loops on two threads of its own, and Seen()
// returns a consistent snapshot taken under the simulator's lock.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "link/config.h"

namespace ombrel::sim {

enum class Model { MyChron5S, MyChron5 };

struct SessionFile {
  std::string name;                                // listed as is and served at "1:/mem/" + name
  std::vector<std::uint8_t> data;                  // the file's bytes
  bool listSize = true;                            // false leaves the list's size column empty
  std::string date, hour, driver, track;           // extra list columns, empty when not set
  std::string laps{}, bestLapNumber{}, bestLap{};  // the nlap, nbest and best columns
  std::optional<std::size_t> listedSize{};         // the size the list gives instead of data's (a wrong list)
};

// Faults, all off by default. "Pieces" are data frames of session files; the
// session list counts too only when onList is set. Drop and stall points are
// counted per connection (pieces or file bytes sent on that connection); they
// fire on the first connection that reaches them, or on every connection with
// the matching everyTime flag. The "at piece N" faults count the pieces served
// since the faults were set (1 = the first piece) and fire once.
struct Faults {
  // Close the connection after sending this many pieces on it.
  std::optional<std::size_t> dropAfterPieces;
  // Close the connection once this many file bytes went out on it; the piece
  // that crosses the mark is cut short so that exactly this many arrive.
  std::optional<std::size_t> dropAfterBytes;
  bool dropEveryTime = false;

  // Stop answering (and keep the socket open, reading and ignoring whatever
  // comes) after this many pieces on a connection, or right after the
  // connection is accepted (the HELLO gets no reply).
  std::optional<std::size_t> stallAfterPieces;
  bool stallOnConnect = false;
  bool stallEveryTime = false;

  // A transfer whose first acknowledgement asks for a byte other than 0 (a
  // resume on a new connection) is answered from byte 0 instead.
  bool restartOnResume = false;
  // Every acknowledgement is answered from byte 0, whatever it asked for: a
  // logger stuck at the start of the file.
  bool restartEveryAck = false;

  // The Nth piece carries an offset one piece further than was asked for.
  std::optional<std::size_t> wrongOffsetAtPiece;
  // The Nth piece's trailer carries a wrong checksum.
  std::optional<std::size_t> badChecksumAtPiece;
  // Instead of the Nth piece, 24 bytes of text that are no frame at all.
  std::optional<std::size_t> garbageAtPiece;

  // The first K connections are accepted and closed at once, before any
  // byte is read: the client sees its connection made and then dropped (the
  // HELLO reply never comes), as when the logger is held by another program
  // and hangs up on newcomers.
  int refuseConnections = 0;

  // Slow Wi-Fi: a wait before each piece (and each header).
  std::chrono::milliseconds pieceDelay{0};

  // A 5S answers only this many keepalive datagrams, then falls silent
  // (the TCP side carries on unless stalled too).
  std::optional<int> keepaliveAnswers;

  // Let the piece-counted faults see the session list's pieces too.
  bool onList = false;
};

struct Options {
  Model model = Model::MyChron5S;
  std::vector<SessionFile> sessions;
  bool listHeader = true;        // the list starts with a header row "name,size,..."
  bool twoHeaderSize = false;    // a first header with size 0, then a second with the size
  std::size_t pieceSize = 4096;  // bytes of file data per data frame (at least 1)
  Faults faults;
  // The payload of the STCP frame that answers HELLO, instead of the model's.
  std::optional<std::vector<std::uint8_t>> helloReply;
  // The list's bytes as given, instead of a list made from the sessions.
  std::optional<std::string> rawList;

  // Ports on 127.0.0.1; 0 picks a free one.
  std::uint16_t tcpPort = 0;
  std::uint16_t keepalivePort = 0;
  // The flag byte of every frame the simulator sends (the client keeps it and
  // never interprets it).
  std::uint8_t frameFlag = 0;
  // Called with one line per event (connection, command, drop, ...) for the
  // program's output; called on the simulator's threads without any lock held.
  std::function<void(const std::string&)> log;
};

struct Record {
  int connections = 0;              // connections accepted, refused ones included
  int hellos = 0;                   // HELLO frames received
  std::vector<std::string> paths;   // the path of every command, the list as ""
  std::vector<std::uint32_t> acks;  // every acknowledged offset, in order
  int keepalives = 0;               // "aim-ka" datagrams received

  int refused = 0;           // connections closed at once by refuseConnections
  int keepaliveAnswers = 0;  // keepalive datagrams answered
  int badFrames = 0;         // client frames that failed the simulator's checks
  int drops = 0;             // connections closed by a drop fault
  int stalls = 0;            // connections that went quiet by a stall fault
  std::int64_t pieces = 0;   // data frames sent
  std::int64_t bytes = 0;    // file bytes sent in data frames
};

class Simulator {
 public:
  // Binds TCP and UDP on 127.0.0.1 (ephemeral ports unless Options say
  // otherwise) and starts serving. Fails with a sentence when a socket cannot
  // be opened.
  [[nodiscard]] static std::expected<std::unique_ptr<Simulator>, std::string> Start(Options options);

  std::uint16_t TcpPort() const;
  std::uint16_t KeepalivePort() const;

  // A Config for a client of this simulator: DeviceHost 127.0.0.1, both
  // ports, and short time-outs so that failing tests fail fast.
  ombrel::link::Config ClientConfig() const;

  // Replaces the faults (and restarts their counting) from the next event on.
  void SetFaults(Faults f);
  // Replaces the sessions; a transfer already running keeps serving its file.
  void SetSessions(std::vector<SessionFile> s);

  Record Seen() const;

  // Stops both loops and closes every socket; waits for the threads.
  // Idempotent. Never call it from the log callback (its thread is joined).
  void Stop();
  ~Simulator();

  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  struct Impl;

 private:
  explicit Simulator(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// A deterministic zlib stream (made with zlib's compress) that inflates to
// `inflatedSize` bytes of logger-like data starting "<hCNF"; the same name,
// size and seed always give the same bytes.
std::vector<std::uint8_t> MakeSessionFile(std::string_view name, std::size_t inflatedSize, std::uint32_t seed);

// The CSV list the simulator serves for these sessions (CR LF line ends).
std::string MakeSessionList(const std::vector<SessionFile>& sessions, bool header);

}  // namespace ombrel::sim
