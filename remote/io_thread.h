// IoThread: the one thread that owns a non-blocking network resource (here
// an SSH session and its socket) and makes every call on it.
//
// Other threads hand it steps with call(): a step is a non-blocking piece
// of work that returns kAgain while it waits for the socket, and is run
// again on each turn until it returns anything else.  Between steps the
// thread runs its owner's turn function (moving data), then waits on the
// socket, the waker, or a short poll interval.
//
// A step that has started always finishes before call() returns: steps
// never block, so a caller whose deadline passes while its step is running
// waits for that one run, and the step may safely use the caller's locals.
// A step still waiting to run when the deadline passes is dropped.
//
// Threads: call(), wake() and stop() from any thread but the I/O thread
// itself; the turn and the steps run on the I/O thread only.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "remote/net.h"

namespace torlen {

class IoThread {
 public:
  /// A step's result meaning "not done, run me again".
  static constexpr int kAgain = -37;  // LIBSSH2_ERROR_EAGAIN
  /// call()'s result when the deadline passed before the step finished.
  static constexpr int kTimedOut = -9;  // LIBSSH2_ERROR_TIMEOUT
  /// call()'s result once the thread has been stopped.
  static constexpr int kStopped = -13;  // LIBSSH2_ERROR_SOCKET_DISCONNECT

  /// What the thread does on each turn besides running steps.  `steps_waiting`
  /// tells whether a step is still waiting to finish.  Returns the socket
  /// directions to wait for (kWaitRead, kWaitWrite), or kTurnAgain to run
  /// the turn again at once without waiting.
  static constexpr int kTurnAgain = -1;
  using Turn = std::function<int(bool steps_waiting)>;

  /// `sock` is waited on; `turn` runs on every turn; `done` runs once on the
  /// thread when it ends (to free what only it may touch).
  IoThread(SocketHandle sock, Turn turn, std::function<void()> done);
  /// Stops the thread (see stop()).
  ~IoThread();
  IoThread(const IoThread&) = delete;
  IoThread& operator=(const IoThread&) = delete;

  /// Runs `step` on the I/O thread until it returns something other than
  /// kAgain, or until `deadline`.  Returns the step's result; kTimedOut when
  /// the deadline passed first; kStopped when the thread has stopped.
  int call(std::function<int()> step, std::chrono::steady_clock::time_point deadline);

  /// Makes the thread run its turn soon.  Any thread.
  void wake() { waker_.wake(); }

  /// Ends the thread after the steps already handed over, and joins it
  /// within `limit`.  When it has not ended by then (a call stuck on a dead
  /// peer), `unstick` runs (it should make the thread's calls fail, for
  /// instance by shutting the socket down) and the thread gets one more
  /// second; then it is left to end by itself.  Idempotent.  True when the
  /// thread has ended.
  bool stop(std::chrono::milliseconds limit, const std::function<void()>& unstick);

 private:
  struct Step {
    std::function<int()> fn;
    int rc = 0;
    enum { kQueued, kRunning, kDone, kDropped } state = kQueued;
  };

  void loop();
  bool runSteps();
  bool joinWithin(std::chrono::milliseconds limit);

  SocketHandle sock_;
  Turn turn_;
  std::function<void()> done_;
  Waker waker_;

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::shared_ptr<Step>> steps_;  // guarded by mu_
  bool stopping_ = false;                    // guarded by mu_
  bool ended_ = false;                       // guarded by mu_
  std::thread thread_;
};

}  // namespace torlen
