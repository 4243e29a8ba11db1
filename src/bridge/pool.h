// How many workers the bridge runs: decisions only, as pure functions, for
// the acceptor and the workers to act on (listener.cpp).
//
// The acceptor reads every request head itself, so a worker is only ever
// given a complete request: slow clients cost the acceptor a socket each,
// never a worker. Workers start as requests come, up to a cap sized to the
// machine, and end after a while without one. A worker that waits for the
// logger (a request for the sessions or a session file, which may wait up to
// the site's wait for the logger, one at a time) does not count against the
// cap, so that such requests never starve /status.
#pragma once

namespace ombrel::bridge {

// The most workers that run at once, not counting those with the logger or
// waiting for it, for a process that may run on `cores` cores (0: unknown): about one
// per core, at least two (one answer written to a slow reader leaves the
// other free), at most eight.
int workerCap(unsigned cores);

// What the pool holds at one moment.
struct poolCount {
  int queued = 0;   // complete requests no worker has taken yet
  int workers = 0;  // workers alive
  int idle = 0;     // workers waiting for a request
  int parked = 0;   // workers answering a request that needs the logger
};

// Whether a worker done with a request takes a connection waiting on the
// listener itself, for a process that may run on `cores` cores (0: unknown).
// Not on one core: there a worker waiting for the head of the connection it
// took holds up the complete requests queued behind it, and the acceptor and
// the workers take turns on the one core for every connection they race
// for; the acceptor alone takes connections then, with one hand-over to a
// worker for each request.
bool workersTakeConnections(unsigned cores);

// How many workers to start now: one per queued request that no idle worker
// will take, as far as the cap allows.
int workersToStart(const poolCount& now, int cap);

}  // namespace ombrel::bridge
