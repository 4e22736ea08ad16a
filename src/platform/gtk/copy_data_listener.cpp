#include "platform/gtk/copy_data_listener.hpp"

#include <glib-unix.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <span>
#include <utility>
#include <vector>

#include "platform/posix/instance_channel.hpp"

namespace quorvane::platform::gtk {
namespace {

// A descriptor, closed when this goes.
class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) close(fd_);
  }
  Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    if (this != &other) {
      if (fd_ >= 0) close(fd_);
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;

  int get() const { return fd_; }

 private:
  int fd_ = -1;
};

// A source on the main loop, removed when this goes.
class LoopSource {
 public:
  LoopSource() = default;
  explicit LoopSource(guint id) : id_(id) {}
  ~LoopSource() {
    if (id_ != 0) g_source_remove(id_);
  }
  LoopSource(LoopSource&& other) noexcept : id_(std::exchange(other.id_, 0)) {}
  LoopSource& operator=(LoopSource&& other) noexcept {
    if (this != &other) {
      if (id_ != 0) g_source_remove(id_);
      id_ = std::exchange(other.id_, 0);
    }
    return *this;
  }
  LoopSource(const LoopSource&) = delete;
  LoopSource& operator=(const LoopSource&) = delete;

  // The source's callback returns G_SOURCE_REMOVE: the loop removes it.
  void forget() { id_ = 0; }

 private:
  guint id_ = 0;
};

class MainLoopListener final : public CopyDataListener {
 public:
  MainLoopListener(int fd, std::filesystem::path socket, CopyDataHandler handler)
      : fd_(fd), socket_(std::move(socket)), handler_(std::move(handler)) {
    watch();
  }

  // The name goes before anything else lets go of it; the members then
  // remove their sources before closing their descriptors.
  ~MainLoopListener() override { unlink(socket_.c_str()); }
  MainLoopListener(const MainLoopListener&) = delete;
  MainLoopListener& operator=(const MainLoopListener&) = delete;

 private:
  struct Connection {
    Descriptor fd;
    LoopSource source;
    std::vector<std::uint8_t> received;
  };

  void watch() {
    watch_ = LoopSource(g_unix_fd_add(fd_.get(), G_IO_IN, &MainLoopListener::on_connection, this));
  }

  static gboolean on_connection(gint, GIOCondition, gpointer data) {
    auto* self = static_cast<MainLoopListener*>(data);
    if (self->accept_waiting()) return G_SOURCE_CONTINUE;
    // The socket stays readable until its connection is taken: watching it
    // now would spin.
    self->watch_.forget();
    self->pause_accepting();
    return G_SOURCE_REMOVE;
  }

  static gboolean on_pause_over(gpointer data) {
    auto* self = static_cast<MainLoopListener*>(data);
    self->pause_.forget();
    if (self->accept_waiting()) {
      self->watch();
    } else {
      self->pause_accepting();
    }
    return G_SOURCE_REMOVE;
  }

  void pause_accepting() {
    pause_ = LoopSource(g_timeout_add(static_cast<guint>(next_pause_.count()),
                                      &MainLoopListener::on_pause_over, this));
    next_pause_ = std::min(next_pause_ * 2, longest_accept_pause);
  }

  // Takes every connection waiting. False when one could not be taken for
  // want of a descriptor, buffers or memory, or for a reason no retry at
  // once would change: the caller asks again later.
  bool accept_waiting() {
    while (true) {
      Descriptor connection(accept4(fd_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
      if (connection.get() < 0) {
        // Interrupted, or a connection its sender dropped while it waited.
        if (errno == EINTR || errno == ECONNABORTED) continue;
        // The kernel finds a free descriptor before it looks at the queue:
        // an empty queue means there was one.
        if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
        next_pause_ = first_accept_pause;
        return true;
      }
      next_pause_ = first_accept_pause;
      // Only the same user may talk to us.
      if (!peer_is_this_user(connection.get())) continue;
      const int fd = connection.get();
      Connection& entry = connections_[fd];
      entry.fd = std::move(connection);
      entry.source =
          LoopSource(g_unix_fd_add(fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                                   &MainLoopListener::on_readable, this));
    }
  }

  // Reads what has arrived, never waiting for more: a slow or stopped
  // sender costs nothing but its connection.
  static gboolean on_readable(gint fd, GIOCondition, gpointer data) {
    auto* self = static_cast<MainLoopListener*>(data);
    Connection& connection = self->connections_.at(fd);
    std::uint8_t buffer[4096];
    while (true) {
      const ssize_t count = recv(fd, buffer, sizeof buffer, 0);
      if (count < 0 && errno == EINTR) continue;
      if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return G_SOURCE_CONTINUE;
      // The sender went away before its message was whole.
      if (count <= 0) return self->drop(fd);
      connection.received.insert(connection.received.end(), buffer, buffer + count);
      switch (framing(connection.received)) {
        case Framing::incomplete:
          continue;
        case Framing::refused:
          return self->drop(fd);
        case Framing::whole:
          return self->answer(fd, decode_copy_data(connection.received));
      }
    }
  }

  enum class Framing { incomplete, whole, refused };

  // One message and nothing more: a length over the limit or bytes past
  // the message are refused as soon as they show.
  static Framing framing(const std::vector<std::uint8_t>& received) {
    if (received.size() < copy_data_header_size) return Framing::incomplete;
    const auto length = copy_data_length(std::span<const std::uint8_t, copy_data_header_size>(
        received.data(), copy_data_header_size));
    if (!length || received.size() > copy_data_header_size + *length) return Framing::refused;
    return received.size() == copy_data_header_size + *length ? Framing::whole
                                                              : Framing::incomplete;
  }

  gboolean answer(int fd, const CopyData& message) {
    // A sender that has given up, or sends more than its message, is not
    // answered: it has told its user the message did not arrive.
    std::uint8_t next = 0;
    if (recv(fd, &next, 1, MSG_PEEK) >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
      return drop(fd);
    }
    const std::int64_t answer = handler_(message);
    std::uint8_t reply[copy_data_answer_size];
    for (std::size_t i = 0; i < sizeof reply; ++i) {
      reply[i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(answer) >> (8 * i));
    }
    // Eight bytes always fit in a fresh socket's buffer.
    static_cast<void>(send(fd, reply, sizeof reply, MSG_NOSIGNAL));
    return drop(fd);
  }

  // Removes the connection's source, the one dispatching, and closes it.
  gboolean drop(int fd) {
    connections_.erase(fd);
    return G_SOURCE_REMOVE;
  }

  Descriptor fd_;
  std::filesystem::path socket_;
  CopyDataHandler handler_;
  std::map<int, Connection> connections_;
  // One or the other: the socket watched, or a pause before asking again.
  LoopSource watch_;
  LoopSource pause_;
  std::chrono::milliseconds next_pause_ = first_accept_pause;
};

}  // namespace

std::expected<std::unique_ptr<CopyDataListener>, std::string> listen_for_copy_data_on_main_loop(
    const std::filesystem::path& socket, CopyDataHandler handler) {
  auto fd = listen_on_socket(socket);
  if (!fd) return std::unexpected(fd.error());
  return std::make_unique<MainLoopListener>(*fd, socket, std::move(handler));
}

}  // namespace quorvane::platform::gtk
