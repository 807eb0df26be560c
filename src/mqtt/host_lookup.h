#pragma once

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/result.h"

namespace kelp::mqtt {

using Endpoints = std::vector<asio::ip::tcp::endpoint>;
// Resolves a host name and port to the addresses to dial, in the order to try them;
// may block for as long as the name service takes.
using LookUpFn = std::function<Result<Endpoints>(const std::string& host, std::uint16_t port)>;

// The system's resolver.
Result<Endpoints> SystemLookUp(const std::string& host, std::uint16_t port);

// Name look-ups that their owner can walk away from. The system resolver cannot be
// interrupted and may block for many seconds (a name server that does not answer), so
// each look-up runs on a detached thread of its own and posts its outcome to the owner's
// io_context, unless the owner has abandoned it by then. Start runs on that io_context's
// thread, which is also where the outcomes are handed over; Abandon may be called from any
// thread and returns at once. Destroy it only once its io_context runs no more handlers
// (stopped, or on its own thread).
class HostLookups {
 public:
  using Done = std::function<void(Result<Endpoints>)>;

  // `lookUp` null: SystemLookUp.
  HostLookups(asio::io_context& io, LookUpFn lookUp);
  ~HostLookups();
  HostLookups(const HostLookups&) = delete;
  HostLookups& operator=(const HostLookups&) = delete;

  // Looks up `host` and `port`; `done` runs on the io_context with the outcome, unless
  // Abandon comes first. A thread that cannot be started is an error, and `done` never
  // runs.
  Result<void> Start(const std::string& host, std::uint16_t port, Done done);
  // No outcome is handed over from now on; the threads still blocked in the resolver end
  // on their own.
  void Abandon();

 private:
  // Shared with the look-up threads: the io_context to post to, null once abandoned.
  struct Gate {
    explicit Gate(asio::io_context* context) : io(context) {}
    std::mutex mu;
    asio::io_context* io;  // guarded by mu
  };

  void Deliver(std::uint64_t id, Result<Endpoints> outcome);

  const std::shared_ptr<Gate> gate;
  const LookUpFn lookUp;
  // The callers' callbacks stay here, on the io_context's thread: a look-up thread that
  // outlives its owner holds none of the owner's objects.
  std::unordered_map<std::uint64_t, Done> waiting;
  std::uint64_t lastId = 0;
};

}  // namespace kelp::mqtt
