#include "platform/driver_link.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/segment.h"
#include "proto/wire.h"

DriverHooks driver_hooks = {link_attach, link_call, link_activity_fd};
int16_t link_segment_number = 0;
void (*link_activity_changed)(int fd) = nullptr;

static int link_sock = -1;
static int activity_fd = -1;

static void link_close() {
  if (link_sock >= 0) close(link_sock);
  if (activity_fd >= 0) close(activity_fd);
  link_sock = -1;
  activity_fd = -1;
  if (link_activity_changed) link_activity_changed(-1);
}

static bool wait_readable(int fd, int timeout_ms) {
  pollfd p = {fd, POLLIN, 0};
  for (;;) {
    int n = poll(&p, 1, timeout_ms);
    if (n > 0) return true;
    if (n == 0) return false;
    if (errno != EINTR) return false;
  }
}

// Receives one message, and a descriptor if one came with it (else *fd_out = -1).
static bool receive_msg(int sock, wire::Msg *m, int *fd_out, int timeout_ms) {
  *fd_out = -1;
  if (!wait_readable(sock, timeout_ms)) return false;
  iovec iov = {m, sizeof *m};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
  msghdr h = {};
  h.msg_iov = &iov;
  h.msg_iovlen = 1;
  h.msg_control = control;
  h.msg_controllen = sizeof control;
  ssize_t n;
  do {
    n = recvmsg(sock, &h, MSG_CMSG_CLOEXEC);
  } while (n < 0 && errno == EINTR);
  for (cmsghdr *c = CMSG_FIRSTHDR(&h); c; c = CMSG_NXTHDR(&h, c)) {
    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS &&
        c->cmsg_len >= CMSG_LEN(sizeof(int))) {
      memcpy(fd_out, CMSG_DATA(c), sizeof(int));
    }
  }
  if (n != static_cast<ssize_t>(sizeof *m) || m->magic != wire::magic) {
    if (*fd_out >= 0) close(*fd_out);
    *fd_out = -1;
    return false;
  }
  return true;
}

static bool send_msg(int sock, uint32_t type, uint32_t arg, int fd) {
  wire::Msg m = {wire::magic, type, arg, 0};
  iovec iov = {&m, sizeof m};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
  msghdr h = {};
  h.msg_iov = &iov;
  h.msg_iovlen = 1;
  if (fd >= 0) {
    memset(control, 0, sizeof control);
    h.msg_control = control;
    h.msg_controllen = sizeof control;
    cmsghdr *c = CMSG_FIRSTHDR(&h);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    memcpy(CMSG_DATA(c), &fd, sizeof(int));
  }
  ssize_t n;
  do {
    n = sendmsg(sock, &h, MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  return n == static_cast<ssize_t>(sizeof m);
}

int link_attach() {
  link_close();
  if (segment_fd < 0) return attach_none;
  char path[sizeof(sockaddr_un::sun_path)];
  if (!wire::socket_path(path, sizeof path)) return attach_none;
  int s = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (s < 0) return attach_none;
  sockaddr_un addr = {};
  addr.sun_family = AF_UNIX;
  memcpy(addr.sun_path, path, strlen(path) + 1);
  if (connect(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
    close(s);
    return attach_none;
  }
  if (!send_msg(s, wire::msg_attach, segment_size, segment_fd)) {
    close(s);
    return attach_none;
  }
  wire::Msg m;
  int fd;
  if (!receive_msg(s, &m, &fd, link_call_timeout_ms)) {
    close(s);
    return attach_refused;
  }
  if (m.type == wire::msg_busy) {
    if (fd >= 0) close(fd);
    close(s);
    return attach_busy;
  }
  if (m.type != wire::msg_attached || m.arg == 0 || m.arg > 0x7fff) {
    if (fd >= 0) close(fd);
    close(s);
    return attach_refused;
  }
  link_sock = s;
  activity_fd = fd;
  link_segment_number = static_cast<int16_t>(m.arg);
  if (link_activity_changed) link_activity_changed(activity_fd);
  return attach_ok;
}

// The driver is gone or silent: the request's result word says so.
static void store_not_loaded(int16_t block_offset) {
  const auto *block = static_cast<const RequestBlock *>(seg_ptr(block_offset));
  auto *result = static_cast<int16_t *>(seg_ptr(block->result_ptr));
  store_word(*result, 99);
}

void link_call(int16_t block_offset) {
  if (link_sock < 0 && link_attach() != attach_ok) {
    store_not_loaded(block_offset);
    return;
  }
  // A reloaded driver gives a new segment number; the block must carry the current one.
  auto *block = static_cast<RequestBlock *>(seg_ptr(block_offset));
  block->data_segment = link_segment_number;
  wire::Msg m;
  int fd;
  bool sent = send_msg(link_sock, wire::msg_call, static_cast<uint16_t>(block_offset), -1);
  if (!sent) {
    // The link broke while the console was not calling (the driver was reloaded): the request
    // never reached a driver, so it goes to the driver that is there now, if any.
    if (link_attach() != attach_ok) {
      store_not_loaded(block_offset);
      return;
    }
    block->data_segment = link_segment_number;
    sent = send_msg(link_sock, wire::msg_call, static_cast<uint16_t>(block_offset), -1);
  }
  if (!sent || !receive_msg(link_sock, &m, &fd, link_call_timeout_ms) || m.type != wire::msg_done) {
    link_close();
    store_not_loaded(block_offset);
    return;
  }
  if (fd >= 0) close(fd);
}

int link_activity_fd() {
  return activity_fd;
}
