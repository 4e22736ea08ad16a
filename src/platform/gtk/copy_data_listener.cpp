#include "platform/gtk/copy_data_listener.hpp"

#include <glib-unix.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <span>
#include <vector>

namespace quorvane::platform::gtk {
namespace {

class MainLoopListener final : public CopyDataListener {
 public:
  MainLoopListener(int fd, std::filesystem::path socket, CopyDataHandler handler)
      : fd_(fd), socket_(std::move(socket)), handler_(std::move(handler)) {
    source_ = g_unix_fd_add(fd_, G_IO_IN, &MainLoopListener::on_connection, this);
  }

  ~MainLoopListener() override {
    g_source_remove(source_);
    for (auto& [fd, connection] : connections_) {
      g_source_remove(connection.source);
      close(fd);
    }
    // The name goes before anything else lets go of it.
    unlink(socket_.c_str());
    close(fd_);
  }
  MainLoopListener(const MainLoopListener&) = delete;
  MainLoopListener& operator=(const MainLoopListener&) = delete;

 private:
  struct Connection {
    guint source = 0;
    std::vector<std::uint8_t> received;
  };

  static gboolean on_connection(gint, GIOCondition, gpointer data) {
    auto* self = static_cast<MainLoopListener*>(data);
    while (true) {
      const int connection = accept4(self->fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (connection < 0) break;
      // Only the same user may talk to us.
      if (!peer_is_this_user(connection)) {
        close(connection);
        continue;
      }
      self->connections_[connection].source =
          g_unix_fd_add(connection, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                        &MainLoopListener::on_readable, self);
    }
    return G_SOURCE_CONTINUE;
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

  // The source goes with the G_SOURCE_REMOVE returned.
  gboolean drop(int fd) {
    connections_.erase(fd);
    close(fd);
    return G_SOURCE_REMOVE;
  }

  int fd_;
  std::filesystem::path socket_;
  CopyDataHandler handler_;
  guint source_ = 0;
  std::map<int, Connection> connections_;
};

}  // namespace

std::expected<std::unique_ptr<CopyDataListener>, std::string> listen_for_copy_data_on_main_loop(
    const std::filesystem::path& socket, CopyDataHandler handler) {
  auto fd = listen_on_socket(socket);
  if (!fd) return std::unexpected(fd.error());
  return std::make_unique<MainLoopListener>(*fd, socket, std::move(handler));
}

}  // namespace quorvane::platform::gtk
