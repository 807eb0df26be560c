/*
 * Runs a scripted MQTT listener on one I/O thread: Start binds an ephemeral loopback port and
 * posts the first Accept, each accepted Conn gets a Read loop that splits its bytes into whole
 * packets, and OnPacket records each packet and answers CONNECT or PINGREQ through Write. The
 * acceptor, `conns` and each Conn's `stall` flag are touched only on the I/O thread, so the public
 * calls that reach them (ResumeReading, SendRaw, the destructor) post their work there. `records`
 * and `accepted` are shared with test threads under `mu`, and every change to them notifies
 * `changed` so that WaitUntil and WaitFor wake.
 */
#include "support/scripted_broker.h"

#include <array>
#include <asio/post.hpp>
#include <asio/write.hpp>

namespace kelp::mqtt {

// Per-connection state: `index` is the 1-based accept order, `chunk` takes one read and `in` holds
// bytes not yet parsed into a whole packet.
struct ScriptedBroker::Conn {
  Conn(asio::ip::tcp::socket s, int n) : socket(std::move(s)), index(n) {}
  asio::ip::tcp::socket socket;
  const int index;
  std::array<std::uint8_t, 4096> chunk{};
  Bytes in;
  bool stall = false;  // read nothing once CONNACK is out
};

ScriptedBroker::ScriptedBroker(ConnackPolicy p) : policy(std::move(p)), acceptor(io) {}

// Each step runs only if the one before succeeded, so the first failure is the one reported;
// binding port 0 lets the kernel pick the port, which is read back afterwards.
Result<std::unique_ptr<ScriptedBroker>> ScriptedBroker::Start(ConnackPolicy policy) {
  std::unique_ptr<ScriptedBroker> b(new ScriptedBroker(std::move(policy)));
  const asio::ip::tcp::endpoint ep(asio::ip::address_v4::loopback(), 0);
  std::error_code ec;
  b->acceptor.open(ep.protocol(), ec);
  if (!ec) b->acceptor.bind(ep, ec);
  if (!ec) b->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (!ec) b->port = b->acceptor.local_endpoint(ec).port();
  if (ec) return Error("listen: " + ec.message());
  // The work guard keeps io.run() from returning while no handler is pending, for example before
  // the first accept arrives.
  b->work.emplace(b->io.get_executor());
  // The raw pointer stays valid because the broker sits on the heap and the destructor joins the
  // thread before it goes away.
  asio::post(b->io, [raw = b.get()] { raw->Accept(); });
  b->thread = std::jthread([raw = b.get()] { raw->io.run(); });
  return b;
}

ScriptedBroker::~ScriptedBroker() {
  // Closing runs on the I/O thread because only that thread touches the acceptor and `conns`;
  // pending operations then end with errors and their handlers return without re-arming, so
  // io.run() can finish once the guard is reset.
  asio::post(io, [this] {
    std::error_code ignored;
    acceptor.close(ignored);
    for (const auto& c : conns) c->socket.close(ignored);
    conns.clear();
  });
  work.reset();
  if (thread.joinable()) thread.join();  // not started when Start failed
}

void ScriptedBroker::Accept() {
  acceptor.async_accept([this](std::error_code ec, asio::ip::tcp::socket s) {
    // Returning without another Accept ends the accept loop; this happens when the destructor
    // closes the acceptor.
    if (ec) return;  // closed
    int n = 0;
    {
      std::lock_guard lock(mu);
      n = ++accepted;
    }
    changed.notify_all();
    auto c = std::make_shared<Conn>(std::move(s), n);
    // The flags are read at accept time, so a change affects only connections accepted afterwards;
    // the small receive buffer makes the client's writes back up sooner.
    if (stallAfterConnack) {
      c->stall = true;
      std::error_code ignored;
      c->socket.set_option(asio::socket_base::receive_buffer_size(4096), ignored);
    }
    c->stall = c->stall || pauseAfterConnack;
    conns.push_back(c);
    Read(c);
    Accept();
  });
}

void ScriptedBroker::Read(const std::shared_ptr<Conn>& c) {
  c->socket.async_read_some(asio::buffer(c->chunk), [this, c](std::error_code ec, std::size_t n) {
    if (ec) return;  // the client left; the socket stays in `conns` until the end
    // Several packets, or part of one, may arrive in one read; whole packets are consumed from the
    // front and a partial one waits in `in` for more bytes.
    c->in.insert(c->in.end(), c->chunk.begin(), c->chunk.begin() + static_cast<std::ptrdiff_t>(n));
    std::size_t used = 0;
    bool connacked = false;
    for (;;) {
      const ByteView rest = ByteView(c->in).subspan(used);
      FixedHeader h;
      if (ReadFixedHeader(rest, kMaxPacketSize, h) != FrameStatus::kComplete ||
          rest.size() < h.Total()) {
        break;
      }
      connacked = connacked || h.Type() == PacketType::kConnect;
      OnPacket(c, rest.first(h.Total()));
      used += h.Total();
      // On a stalled connection parsing stops right after CONNECT: with a 20-byte CONNECT and 30
      // bytes of PUBLISH in `in`, `used` is 20, and the 30 bytes stay in `in` to be parsed along
      // with the next chunk read after ResumeReading.
      if (connacked && c->stall) break;
    }
    c->in.erase(c->in.begin(), c->in.begin() + static_cast<std::ptrdiff_t>(used));
    // No new read is started, so the socket's buffer fills and the client's output backs up.
    if (connacked && c->stall) return;
    Read(c);
  });
}

void ScriptedBroker::OnPacket(const std::shared_ptr<Conn>& c, ByteView raw) {
  {
    std::lock_guard lock(mu);
    // Every packet is recorded before decoding, including ones Decode rejects, so tests can
    // inspect malformed input too.
    records.push_back(Record{.connection = c->index, .raw = Bytes(raw.begin(), raw.end())});
  }
  changed.notify_all();
  auto packet = Decode(raw);
  if (!packet) return;
  std::optional<Packet> answer;
  if (const auto* connect = std::get_if<Connect>(&*packet)) {
    // A nullopt from the policy leaves the CONNECT unanswered.
    if (auto code = policy(*connect)) answer = Connack{.code = *code};
  } else if (const auto* bare = std::get_if<Bare>(&*packet);
             bare && bare->type == PacketType::kPingreq && answerPings) {
    answer = Bare{.type = PacketType::kPingresp};
  }
  if (!answer) return;
  Bytes out;
  Encode(out, *answer);
  Write(c, std::move(out));
}

void ScriptedBroker::Write(const std::shared_ptr<Conn>& c, Bytes raw) {
  // The shared buffer and the captured Conn keep the bytes and the socket alive until async_write
  // completes; write errors are ignored.
  auto out = std::make_shared<Bytes>(std::move(raw));
  asio::async_write(c->socket, asio::buffer(*out), [c, out](std::error_code, std::size_t) {});
}

void ScriptedBroker::ResumeReading() {
  asio::post(io, [this] {
    for (const auto& c : conns) {
      // exchange clears the flag and re-arms reading only on connections whose flag was set.
      if (std::exchange(c->stall, false)) Read(c);
    }
  });
}

void ScriptedBroker::SendRaw(int connection, Bytes raw) {
  asio::post(io, [this, connection, r = std::move(raw)]() mutable {
    for (const auto& c : conns) {
      // Indexes are unique, so at most one connection matches; an unknown index writes nothing.
      if (c->index == connection) Write(c, std::move(r));
    }
  });
}

std::vector<ScriptedBroker::Record> ScriptedBroker::Records() const {
  std::lock_guard lock(mu);
  return records;
}

bool ScriptedBroker::WaitUntil(const std::function<bool(const std::vector<Record>&)>& done,
                               std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu);
  // The predicate is re-checked after each notification from Accept or OnPacket and before the
  // first wait, so records that already arrived satisfy it at once.
  return changed.wait_for(lock, timeout, [&] { return done(records); });
}

std::optional<ScriptedBroker::Record> ScriptedBroker::WaitFor(
    PacketType type, int connection, std::chrono::milliseconds timeout) const {
  std::optional<Record> found;
  WaitUntil(
      [&](const std::vector<Record>& rs) {
        for (const auto& r : rs) {
          // The scan starts from the first record every time, so a packet that arrived before the
          // call is found, and the earliest match wins.
          if (r.Type() == type && (connection == 0 || r.connection == connection)) {
            found = r;
            return true;
          }
        }
        return false;
      },
      timeout);
  // Stays empty when the timeout passes first.
  return found;
}

int ScriptedBroker::Connections() const {
  std::lock_guard lock(mu);
  return accepted;
}

}  // namespace kelp::mqtt
