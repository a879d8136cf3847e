// FakeChannel: an in-memory session channel for tests.  What the code under
// test writes is recorded write by write; what the "router" prints is fed
// into the output queue by the fake's own producer thread, so a full queue
// blocks that thread and never the test.  A responder, called on every
// write, lets a test play the router's side of an exchange.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "remote/channel.h"

namespace torlen {

class FakeChannel : public Channel {
 public:
  using Responder = std::function<void(FakeChannel&, const std::string& written)>;

  explicit FakeChannel(size_t capacity = ByteQueue::kDefaultCapacity)
      : queue_(capacity), producer_([this] { produce(); }) {}

  ~FakeChannel() override {
    {
      std::lock_guard<std::mutex> lock(mu_);
      stopping_ = true;
    }
    cv_.notify_all();
    queue_.close();  // unblocks a producer waiting for room
    producer_.join();
  }

  // --- the router's side ---

  /// Prints text on the router's terminal after delay.
  void feed(std::string text, std::chrono::milliseconds delay = {}) {
    std::lock_guard<std::mutex> lock(mu_);
    pending_.push_back({std::move(text), delay, false});
    cv_.notify_all();
  }
  /// Ends the session's output once everything fed before has been queued.
  void endOutput(std::chrono::milliseconds delay = {}) {
    std::lock_guard<std::mutex> lock(mu_);
    pending_.push_back({"", delay, true});
    cv_.notify_all();
  }
  void setResponder(Responder r) { responder_ = std::move(r); }
  /// Writes fail with sessionClosed() once this many bytes have been written.
  void failWritesAfter(size_t bytes) { fail_after_ = bytes; }

  // --- what was typed ---

  std::vector<std::string> writes() const {
    std::lock_guard<std::mutex> lock(mu_);
    return writes_;
  }
  std::string typed() const {
    std::lock_guard<std::mutex> lock(mu_);
    std::string all;
    for (const auto& w : writes_) all += w;
    return all;
  }
  bool closed() const { return closed_; }

  // --- Channel ---

  Error write(std::string_view bytes) override {
    if (closed_ || written_ + bytes.size() > fail_after_) {
      return sessionClosed();
    }
    written_ += bytes.size();
    std::string w(bytes);
    {
      std::lock_guard<std::mutex> lock(mu_);
      writes_.push_back(w);
    }
    if (responder_) responder_(*this, w);
    return Error();
  }
  uint64_t bytesTaken() const override { return written_; }
  ByteQueue& output() override { return queue_; }
  void close() override { closed_ = true; }

 private:
  struct Item {
    std::string text;
    std::chrono::milliseconds delay;
    bool end;
  };

  void produce() {
    for (;;) {
      Item item;
      {
        std::unique_lock<std::mutex> lock(mu_);
        cv_.wait(lock, [this] { return stopping_ || !pending_.empty(); });
        // Once the fake goes, nobody reads what is still to come: neither
        // it nor its delays are waited out.
        if (stopping_) return;
        item = std::move(pending_.front());
        pending_.pop_front();
        if (item.delay.count() > 0 &&
            cv_.wait_for(lock, item.delay, [this] { return stopping_; })) {
          return;
        }
      }
      if (item.end) {
        queue_.close();
      } else {
        queue_.push(item.text);
      }
    }
  }

  ByteQueue queue_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Item> pending_;
  bool stopping_ = false;
  std::vector<std::string> writes_;
  Responder responder_;
  std::atomic<uint64_t> written_{0};
  size_t fail_after_ = SIZE_MAX;
  std::atomic<bool> closed_{false};
  std::thread producer_;  // last: starts after the fields above exist
};

/// Plays the router's shell over a FakeChannel: answers every typed
/// command line with what `answer` returns (followed by the end marker and
/// status 0), and collects uploads (the Base64 text per path).  An answer
/// of kNoAnswer leaves the command unanswered, as a router that hangs.
class FakeRouter {
 public:
  static constexpr const char* kNoAnswer = "\x01no answer";

  std::function<std::string(const std::string& command)> answer =
      [](const std::string&) { return std::string(); };
  /// The decoder's exit status for an upload to path.
  std::function<int(const std::string& path)> upload_status =
      [](const std::string&) { return 0; };
  /// The size of an uploaded file as the router's "wc -c < PATH" reports
  /// it, given the size uploaded (a full disk leaves files short).
  std::function<uint64_t(const std::string& path, uint64_t uploaded)> stored_size =
      [](const std::string&, uint64_t uploaded) { return uploaded; };

  /// Every command typed through the exchange, uploads excluded, in order.
  std::vector<std::string> commands;
  /// The upload target paths, in order, and the upload command lines.
  std::vector<std::string> upload_paths;
  std::vector<std::string> upload_commands;
  /// The Base64 text of the last upload to each path.
  std::map<std::string, std::string> uploads;

  FakeChannel::Responder responder() {
    return [this](FakeChannel& c, const std::string& written) {
      static const std::string kEcho = "; echo \"__TRX__\"\"END\"$?\n";
      if (!upload_.empty()) {
        if (written == "\x04") {
          c.feed("__TRX__END" + std::to_string(upload_status(upload_)) + "\r\n/ # ");
          upload_.clear();
        } else {
          uploads[upload_] += written.substr(0, written.size() - 1);
        }
        return;
      }
      if (written.size() < kEcho.size() ||
          written.compare(written.size() - kEcho.size(), kEcho.size(), kEcho) != 0) {
        return;  // typed outside an exchange (exit, the session set-up)
      }
      std::string command = written.substr(0, written.size() - kEcho.size());
      static const std::string kUpload = "base64 -d > ";
      if (size_t at = command.find(kUpload); at != std::string::npos && at < 16) {
        const size_t from = at + kUpload.size();
        upload_ = command.substr(from, command.find_first_of(" )", from) - from);
        upload_commands.push_back(command);
        upload_paths.push_back(upload_);
        uploads[upload_].clear();
        return;
      }
      commands.push_back(command);
      std::string out = answer(command);
      static const std::string kSize = "wc -c < ";
      if (out.empty() && command.rfind(kSize, 0) == 0) {
        const std::string path = command.substr(kSize.size(), command.find(' ', kSize.size()) - kSize.size());
        if (auto it = uploads.find(path); it != uploads.end()) {
          const std::string& b64 = it->second;
          uint64_t n = b64.size() / 4 * 3;
          if (!b64.empty() && b64.back() == '=') --n;
          if (b64.size() > 1 && b64[b64.size() - 2] == '=') --n;
          out = std::to_string(stored_size(path, n)) + "\r\n";
        }
      }
      if (out != kNoAnswer) c.feed(out + "__TRX__END0\r\n/ # ");
    };
  }

 private:
  std::string upload_;  // path of the upload in progress
};

}  // namespace torlen
