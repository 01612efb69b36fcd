#include "platform/driver_link.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <utility>

#include "platform/clock.h"
#include "platform/segment.h"
#include "proto/codes.h"
#include "proto/fd_pass.h"
#include "proto/socket_trust.h"
#include "proto/status_board.h"
#include "proto/unique_fd.h"
#include "proto/wire.h"

DriverHooks driver_hooks = {link_attach, link_call, link_activity_fd, link_alive};
int16_t link_segment_number = 0;
void (*link_activity_changed)(int fd) = nullptr;

static UniqueFd link_sock;
static UniqueFd activity_fd;
// The processor the driver answered the last call on (wire::Msg::aux; 0: not known).
static uint32_t driver_cpu = 0;
static_assert(board::offset >= sizeof(DataSegment), "the status board lies apart from the records");
// The attached driver keeps the status board in the segment.
static bool board_kept = false;
char link_refusal[link_refusal_size] = "";

static char socket_path[sizeof(sockaddr_un::sun_path)];
static bool socket_path_chosen = false;

void link_use_socket(const char *path) {
  const size_t n = strlen(path);
  if (n < sizeof socket_path)
    memcpy(socket_path, path, n + 1);
  else
    socket_path[0] = 0; // does not fit: no socket is tried
  socket_path_chosen = true;
}

const char *link_socket_path() {
  if (!socket_path_chosen) {
    if (!wire::socket_path(socket_path, sizeof socket_path)) socket_path[0] = 0;
    socket_path_chosen = true;
  }
  return socket_path;
}

static void link_close() {
  driver_cpu = 0;
  board_kept = false;
  link_sock.reset();
  activity_fd.reset();
  if (link_activity_changed) link_activity_changed(-1);
}

// Receives the driver's reply, and the descriptor if one came with it (any further ones are
// closed). The wait sleeps in the kernel. A driver that is slow, or stopped, still holds its
// end of the socket open: it is waited for, however long it takes (the receive wakes every
// link_check_interval_ms and goes on). One that ended has closed it, which ends the wait at
// once.
static bool receive_msg(int sock, wire::Msg *m, UniqueFd *fd) {
  fd_pass::Received r;
  do
    r = fd_pass::receive(sock, m, sizeof *m, 0);
  while (r.size < 0 && (r.error == EAGAIN || r.error == EWOULDBLOCK));
  if (r.size != static_cast<ssize_t>(sizeof *m) || r.cut || m->magic != wire::magic) return false;
  *fd = std::move(r.fd);
  return true;
}

static bool send_msg(int sock, uint32_t type, uint32_t arg, int fd, uint32_t aux = 0) {
  const wire::Msg m = {wire::magic, type, arg, aux};
  return fd_pass::send(sock, &m, sizeof m, fd, 0);
}

// Connects to the driver socket at path, first making sure that it is this user's own: its
// directory private to this user and the process behind it of this user. The segment is
// handed to nobody else. An invalid descriptor when there is none, or (with *refused set and
// link_refusal saying why) when the socket is not to be trusted.
static UniqueFd connect_trusted(const char *path, bool *refused) {
  *refused = false;
  char why[link_refusal_size - sizeof(sockaddr_un::sun_path) - 32];
  UniqueFd s(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
  if (!s.valid()) return UniqueFd();
  // The receive of a reply wakes now and then, as the wait for a slow driver goes on.
  const timeval interval = {link_check_interval_ms / 1000, (link_check_interval_ms % 1000) * 1000};
  if (setsockopt(s.get(), SOL_SOCKET, SO_RCVTIMEO, &interval, sizeof interval) != 0)
    return UniqueFd();
  sockaddr_un addr = {};
  addr.sun_family = AF_UNIX;
  memcpy(addr.sun_path, path, strlen(path) + 1);
  if (connect(s.get(), reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) return UniqueFd();
  // Checked once connected: a socket that is not there is no driver, not a refusal.
  if (!socket_trust::socket_dir_is_private(path, why, sizeof why) ||
      !socket_trust::peer_is_this_user(s.get(), why, sizeof why)) {
    snprintf(link_refusal, sizeof link_refusal, "The driver socket %s is not used: %s", path, why);
    *refused = true;
    return UniqueFd();
  }
  return s;
}

int link_attach() {
  link_close();
  link_refusal[0] = 0;
  if (segment_fd < 0) return attach_none;
  const char *path = link_socket_path();
  if (path[0] == 0) return attach_none;
  bool refused = false;
  UniqueFd s = connect_trusted(path, &refused);
  if (refused) return attach_untrusted;
  // A board an earlier driver left is not read: this driver's first one comes before its reply.
  memset(segment_base + board::offset, 0, sizeof(board::Board));
  if (!s.valid() || !send_msg(s.get(), wire::msg_attach, segment_size, segment_fd, board::offset))
    return attach_none;
  wire::Msg m;
  UniqueFd fd;
  if (!receive_msg(s.get(), &m, &fd)) return attach_refused;
  if (m.type == wire::msg_busy) return attach_busy;
  if (m.type != wire::msg_attached || m.arg == 0 || m.arg > 0x7fff) return attach_refused;
  link_sock = std::move(s);
  activity_fd = std::move(fd);
  board_kept = m.aux == 1;
  link_segment_number = static_cast<int16_t>(m.arg);
  if (link_activity_changed) link_activity_changed(activity_fd.get());
  return attach_ok;
}

// The driver is gone: the request's result word says so.
static void store_not_loaded(int16_t block_offset) {
  const auto *block = static_cast<const RequestBlock *>(seg_ptr(block_offset));
  auto *result = static_cast<int16_t *>(seg_ptr(block->result_ptr));
  store_word(*result, result_not_loaded);
}

// While the driver is gone, requests try to attach again at most a few times a second; the
// others find no driver at once, so a loop that keeps asking does not hammer the socket.
constexpr uint64_t reattach_interval_us = 250000;
static uint64_t last_reattach_us = 0;
static bool reattach_tried = false;

static int reattach() {
  const uint64_t now = clock_now_us();
  if (reattach_tried && now - last_reattach_us < reattach_interval_us) return attach_none;
  reattach_tried = true;
  last_reattach_us = now;
  return link_attach();
}

// A word of the console's own records that a request names, or nullptr (none, or outside them).
static int16_t *own_word(int16_t address) {
  const auto a = static_cast<uint16_t>(address);
  if (a == 0 || a % 2 != 0 || a + sizeof(int16_t) > sizeof(DataSegment)) return nullptr;
  return static_cast<int16_t *>(seg_ptr(address));
}

// Answers an I/O status or channel state request from the status board, as the driver would
// now. False when the request must go to the driver after all: another request, a parameter
// that the driver is to judge, a board caught while the driver wrote it, a clearing that waits
// to be reported (the driver reports it once), or a driver that has gone.
static bool answered_from_board(int16_t block_offset) {
  if (!board_kept) return false;
  const auto *block = static_cast<const RequestBlock *>(seg_ptr(block_offset));
  const int16_t *fn = own_word(block->function_ptr), *dev = own_word(block->device_ptr),
                *ch = own_word(block->channel_ptr);
  int16_t *result = own_word(block->result_ptr);
  if (!fn || !dev || !ch || !result || *dev != 0) return false;
  const int function = *fn;
  if (function != fn_io_status && function != fn_chan_state) return false;
  const int16_t given[3] = {block->param1, block->param2, block->param3};
  int16_t *words[3] = {};
  for (int i = 0; i < 3; ++i)
    if (given[i] != 0 && !(words[i] = own_word(given[i]))) return false;
  if (function == fn_chan_state && !words[0]) return false;
  board::Channel c;
  const auto *b = reinterpret_cast<const board::Board *>(segment_base + board::offset);
  if (!board::read(b, *ch, &c)) return false;
  if (function == fn_chan_state && c.clearing_unreported != 0) return false;
  if (!link_alive()) return false;
  if (function == fn_io_status) {
    const int16_t out[3] = {c.in_count, c.in_state, c.out_state};
    for (int i = 0; i < 3; ++i)
      if (words[i]) store_word(*words[i], out[i]);
  } else {
    store_word(*words[0], c.state);
    if (words[1]) store_word(*words[1], c.cause);
  }
  store_word(*result, result_ok);
  return true;
}

void link_call(int16_t block_offset) {
  if (answered_from_board(block_offset)) return;
  if (!link_sock.valid() && reattach() != attach_ok) {
    store_not_loaded(block_offset);
    return;
  }
  // A reloaded driver gives a new segment number; the block must carry the current one.
  auto *block = static_cast<RequestBlock *>(seg_ptr(block_offset));
  block->data_segment = link_segment_number;
  wire::Msg m;
  UniqueFd fd;
  const uint32_t offset = static_cast<uint16_t>(block_offset);
  bool sent = send_msg(link_sock.get(), wire::msg_call, offset, -1, wire::this_cpu());
  if (!sent) {
    // The link broke while the console was not calling (the driver was reloaded): the request
    // never reached a driver, so it goes to the driver that is there now, if any.
    if (reattach() != attach_ok) {
      store_not_loaded(block_offset);
      return;
    }
    block->data_segment = link_segment_number;
    sent = send_msg(link_sock.get(), wire::msg_call, offset, -1, wire::this_cpu());
  }
  // A driver on another processor answers within microseconds: the reply is looked for that
  // long before the receive sleeps. On the driver's own processor it sleeps at once, so that
  // the driver can run.
  if (sent) wire::readable_soon(link_sock.get(), driver_cpu, wire::reply_look_ns);
  if (!sent || !receive_msg(link_sock.get(), &m, &fd) || m.type != wire::msg_done) {
    link_close();
    store_not_loaded(block_offset);
    return;
  }
  driver_cpu = m.aux;
}

int link_activity_fd() {
  return activity_fd.get();
}

// The driver sends nothing unasked: a socket that is readable between calls has been closed
// by a driver that ended.
int link_alive() {
  if (!link_sock.valid()) return 0;
  pollfd p = {link_sock.get(), POLLIN, 0};
  return poll(&p, 1, 0) == 0 ? 1 : 0;
}
