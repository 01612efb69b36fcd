// Whether a driver socket is this user's own: its directory is a real directory of this user that
// nobody else may write or enter, and the process behind a connection runs as this user. The
// driver checks its directory before it listens and each console's uid as it connects; the
// console checks both before it hands its segment over. Plain functions and fixed buffers.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace socket_trust {

// The directory part of a socket path ("." when it has none). False when it does not fit.
inline bool dir_of(const char *path, char *out, size_t size) {
  const char *slash = strrchr(path, '/');
  int n;
  if (!slash)
    n = snprintf(out, size, ".");
  else if (slash == path)
    n = snprintf(out, size, "/");
  else
    n = snprintf(out, size, "%.*s", static_cast<int>(slash - path), path);
  return n > 0 && static_cast<size_t>(n) < size;
}

// True when dir is a directory (not a link to one) that belongs to this user and that nobody
// else may write or enter; otherwise false, and why says what is wrong.
inline bool dir_is_private(const char *dir, char *why, size_t size) {
  struct stat st;
  if (lstat(dir, &st) != 0) {
    snprintf(why, size, "cannot use the socket directory %s: %s", dir, strerror(errno));
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    snprintf(why, size, "the socket directory %s is not a directory", dir);
    return false;
  }
  if (st.st_uid != geteuid()) {
    snprintf(why, size, "the socket directory %s belongs to another user (uid %u)", dir,
             static_cast<unsigned>(st.st_uid));
    return false;
  }
  if (st.st_mode & 077) {
    snprintf(why, size,
             "the socket directory %s may be entered by others (mode %04o); it must be 0700", dir,
             static_cast<unsigned>(st.st_mode & 07777));
    return false;
  }
  return true;
}

// The directory of the socket at path, checked as dir_is_private does.
inline bool socket_dir_is_private(const char *path, char *why, size_t size) {
  char dir[4096];
  if (!dir_of(path, dir, sizeof dir)) {
    snprintf(why, size, "the socket path is too long");
    return false;
  }
  return dir_is_private(dir, why, size);
}

// True when the process at the other end of the connected Unix socket sock runs as this user
// (its credentials from when it connected, or listened). Otherwise false, and why says so.
inline bool peer_is_this_user(int sock, char *why, size_t size) {
  ucred cred = {};
  socklen_t len = sizeof cred;
  if (getsockopt(sock, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
    snprintf(why, size, "the peer's user cannot be told: %s", strerror(errno));
    return false;
  }
  if (len != sizeof cred) {
    snprintf(why, size, "the peer's user cannot be told");
    return false;
  }
  if (cred.uid != geteuid()) {
    snprintf(why, size, "the peer runs as another user (uid %u, pid %d)",
             static_cast<unsigned>(cred.uid), static_cast<int>(cred.pid));
    return false;
  }
  return true;
}

} // namespace socket_trust
