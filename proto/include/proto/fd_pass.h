// One record on a Unix socket with at most one descriptor beside it (SCM_RIGHTS): the one way the
// driver, the console and the tests send and receive descriptors.
//
// A receive keeps the first descriptor that came and closes every other one at once, also when
// the sender passed more than the control space holds (MSG_CTRUNC: the kernel drops those that
// did not fit, and the ones that did are closed here), so that no message can leave descriptors
// open in the receiver. Plain functions and fixed buffers: no allocation, no exceptions.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <sys/socket.h>
#include <sys/types.h>

#include "proto/unique_fd.h"

namespace fd_pass {

// Descriptors a receive has room for: the one expected and a few more, so that a message that
// carries extras is seen to do so (and they are closed) rather than silently cut.
constexpr size_t receive_room = 4;

// Sends the size bytes at data as one record, with fd beside it when fd >= 0. True when the whole
// record went; otherwise errno says why.
inline bool send(int sock, const void *data, size_t size, int fd, int flags) {
  iovec iov = {const_cast<void *>(data), size};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr h = {};
  h.msg_iov = &iov;
  h.msg_iovlen = 1;
  if (fd >= 0) {
    h.msg_control = control;
    h.msg_controllen = sizeof control;
    cmsghdr *c = CMSG_FIRSTHDR(&h);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    memcpy(CMSG_DATA(c), &fd, sizeof fd);
  }
  ssize_t n;
  do {
    n = sendmsg(sock, &h, flags | MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  return n == static_cast<ssize_t>(size);
}

struct Received {
  ssize_t size = -1;        // bytes of the record; 0 when the peer has gone; -1 on an error
  int error = 0;            // errno when size < 0 (EAGAIN or EWOULDBLOCK: nothing waits)
  UniqueFd fd;              // the first descriptor that came, if any
  int closed = 0;           // further descriptors that came and were closed here
  bool cut = false;         // the record was longer than the buffer (MSG_TRUNC)
  bool control_cut = false; // more descriptors came than there was room for (MSG_CTRUNC)
  // Descriptors beyond the first came along (closed here, or dropped by the kernel).
  bool extra_fds() const { return closed > 0 || control_cut; }
};

// Receives one record into buf (at most size bytes). flags as for recvmsg; descriptors arrive
// close-on-exec.
inline Received receive(int sock, void *buf, size_t size, int flags) {
  Received r;
  iovec iov = {buf, size};
  alignas(cmsghdr) unsigned char control[CMSG_SPACE(sizeof(int) * receive_room)];
  memset(control, 0, sizeof control);
  msghdr h = {};
  h.msg_iov = &iov;
  h.msg_iovlen = 1;
  h.msg_control = control;
  h.msg_controllen = sizeof control;
  do {
    r.size = recvmsg(sock, &h, flags | MSG_CMSG_CLOEXEC);
  } while (r.size < 0 && errno == EINTR);
  if (r.size < 0) {
    r.error = errno;
    return r;
  }
  r.cut = (h.msg_flags & MSG_TRUNC) != 0;
  r.control_cut = (h.msg_flags & MSG_CTRUNC) != 0;
  const unsigned char *end =
      control + (h.msg_controllen < sizeof control ? h.msg_controllen : sizeof control);
  for (cmsghdr *c = CMSG_FIRSTHDR(&h); c; c = CMSG_NXTHDR(&h, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
    if (c->cmsg_len < CMSG_LEN(0)) continue;
    // What the header claims, but never beyond the control space itself.
    const unsigned char *data = CMSG_DATA(c);
    size_t bytes = c->cmsg_len - CMSG_LEN(0);
    if (data > end) continue;
    if (bytes > static_cast<size_t>(end - data)) bytes = static_cast<size_t>(end - data);
    for (size_t i = 0; i + sizeof(int) <= bytes; i += sizeof(int)) {
      int fd;
      memcpy(&fd, data + i, sizeof fd);
      if (fd < 0) continue;
      if (!r.fd.valid()) {
        r.fd.reset(fd);
      } else {
        UniqueFd extra(fd);
        ++r.closed;
      }
    }
  }
  return r;
}

} // namespace fd_pass
