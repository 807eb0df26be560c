/*
 * Runs each name look-up on a detached thread of its own and hands the outcome back on the owner's
 * io_context, unless Abandon has first cleared the shared gate. Start files the callback under a
 * fresh id. The thread posts Deliver, which takes that callback out and runs it.
 */
#include "mqtt/host_lookup.h"

#include <asio/post.hpp>
#include <string>
#include <system_error>

#include "core/thread_start.h"

namespace kelp::mqtt {

Result<Endpoints> SystemLookUp(const std::string& host, std::uint16_t port) {
  // A context of its own: the blocking resolve needs one, and this thread has no other.
  asio::io_context io(1);
  asio::ip::tcp::resolver resolver(io);
  std::error_code ec;
  const auto results = resolver.resolve(host, std::to_string(port), ec);
  if (ec) return Error(ec.message());
  Endpoints endpoints;
  for (const auto& r : results) endpoints.push_back(r.endpoint());
  return endpoints;
}

HostLookups::HostLookups(asio::io_context& io, LookUpFn fn)
    : gate(std::make_shared<Gate>(&io)), lookUp(fn ? std::move(fn) : LookUpFn(SystemLookUp)) {}

HostLookups::~HostLookups() { Abandon(); }

Result<void> HostLookups::Start(const std::string& host, std::uint16_t port, Done done) {
  const std::uint64_t id = ++lastId;
  try {
    NewThread([g = gate, fn = lookUp, host, port, id, this] {
      auto outcome = fn(host, port);
      // Posting under the lock means that once Abandon returns, no further handler that captures
      // `this` can be queued.
      std::lock_guard lock(g->mu);
      if (g->io == nullptr) return;
      // Not abandoned: the owner, and so `this`, lives as long as handlers run.
      asio::post(*g->io,
                 [this, id, o = std::move(outcome)]() mutable { Deliver(id, std::move(o)); });
    }).detach();
  } catch (const std::system_error& e) {
    return Error(std::string("name look-up: ") + e.what());
  }
  // Filing the callback after the post is safe: Deliver runs on this same io_context thread, so it
  // cannot run before Start returns.
  waiting.emplace(id, std::move(done));
  return Ok();
}

void HostLookups::Abandon() {
  std::lock_guard lock(gate->mu);
  gate->io = nullptr;
}

void HostLookups::Deliver(std::uint64_t id, Result<Endpoints> outcome) {
  const auto it = waiting.find(id);
  if (it == waiting.end()) return;
  // The callback is taken out and erased before it runs, so it may call Start again without
  // breaking the iterator.
  Done done = std::move(it->second);
  waiting.erase(it);
  done(std::move(outcome));
}

}  // namespace kelp::mqtt
