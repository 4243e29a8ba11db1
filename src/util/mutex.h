// Mutex and MutexLock: a std::mutex and its scoped lock, annotated so that
// clang's thread-safety analysis (-Wthread-safety, the `threads` build)
// checks which lock guards which field. g++ sees the same types with the
// annotations gone: they cost nothing and change nothing at run time.
//
// A field says its lock with GUARDED_BY(mu_) (PT_GUARDED_BY for what a
// pointer points at); a function that must be called with the lock held says
// REQUIRES(mu_), one that takes the lock itself EXCLUDES(mu_). A lambda that
// runs under the lock (a wait's predicate) says REQUIRES too:
//   MutexLock lock(mu_);
//   cv_.wait(lock.Native(), [this]() REQUIRES(mu_) { return closed_; });
//
// Thread safety: a Mutex is a std::mutex; a MutexLock belongs to the thread
// that made it.
#pragma once

#include <mutex>

#if defined(__clang__)
#define OMBREL_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define OMBREL_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) OMBREL_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY OMBREL_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) OMBREL_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) OMBREL_THREAD_ANNOTATION(pt_guarded_by(x))
#define REQUIRES(...) OMBREL_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) OMBREL_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) OMBREL_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) OMBREL_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define EXCLUDES(...) OMBREL_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define NO_THREAD_SAFETY_ANALYSIS OMBREL_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace ombrel::util {

class CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() ACQUIRE() { mu_.lock(); }
  void unlock() RELEASE() { mu_.unlock(); }
  bool try_lock() TRY_ACQUIRE(true) { return mu_.try_lock(); }

 private:
  friend class MutexLock;
  std::mutex mu_;
};

// Holds a Mutex from construction to destruction, or to Unlock().
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mu) ACQUIRE(mu) : lock_(mu.mu_) {}
  ~MutexLock() RELEASE() = default;
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  // Lets go early, as before blocking I/O or a callback; Lock takes it again.
  void Unlock() RELEASE() { lock_.unlock(); }
  void Lock() ACQUIRE() { lock_.lock(); }

  // The lock for a condition variable or Clock::WaitUntil to wait on: they
  // let go of it while waiting and hold it again when they return, so to the
  // analysis it stays held throughout.
  std::unique_lock<std::mutex>& Native() { return lock_; }

 private:
  std::unique_lock<std::mutex> lock_;
};

}  // namespace ombrel::util
