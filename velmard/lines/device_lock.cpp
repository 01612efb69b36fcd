#include "lines/device_lock.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace velmard {

namespace {

std::string lock_dir() {
  const char *env = getenv("VELMAR_LOCK_DIR");
  return env && *env ? env : "/run/lock";
}

// The process id a lock file holds; 0 when it holds none that can be read.
pid_t read_pid(const std::string &path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return 0;
  char text[32] = {};
  const ssize_t n = read(fd, text, sizeof text - 1);
  close(fd);
  if (n <= 0) return 0;
  char *end = nullptr;
  const long pid = strtol(text, &end, 10);
  return pid > 0 && pid < (1L << 22) ? static_cast<pid_t>(pid) : 0;
}

bool running(pid_t pid) {
  return pid > 0 && (kill(pid, 0) == 0 || errno == EPERM);
}

} // namespace

std::string DeviceLock::lock_path(const std::string &device) {
  char resolved[4096];
  std::string name = realpath(device.c_str(), resolved) ? resolved : device;
  if (name.rfind("/dev/", 0) == 0)
    name = name.substr(5);
  else
    name = name.substr(name.rfind('/') + 1);
  for (char &c : name)
    if (c == '/') c = '_';
  return lock_dir() + "/LCK.." + name;
}

pid_t DeviceLock::holder(const std::string &device) {
  const pid_t pid = read_pid(lock_path(device));
  return pid != getpid() && running(pid) ? pid : 0;
}

bool DeviceLock::take(const std::string &device, std::string *why) {
  release();
  const std::string path = lock_path(device);
  char text[16];
  snprintf(text, sizeof text, "%10d\n", static_cast<int>(getpid()));
  // Made whole under a name of its own, then linked to the lock's name, which fails when a
  // lock is there: no other process ever reads a lock that is half written.
  const std::string temp = path + "." + std::to_string(getpid());
  for (int attempt = 0; attempt < 2; ++attempt) {
    const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
      // No lock directory, or one this user may not write: the device goes unlocked, opened
      // exclusively all the same.
      if (errno == ENOENT || errno == EACCES || errno == EPERM || errno == EROFS) return true;
      if (why) *why = "cannot make its lock " + path + ": " + strerror(errno);
      return false;
    }
    const bool written = write(fd, text, strlen(text)) == static_cast<ssize_t>(strlen(text));
    close(fd);
    const bool linked = written && link(temp.c_str(), path.c_str()) == 0;
    const int link_error = errno;
    unlink(temp.c_str());
    if (linked) {
      path_ = path;
      holder_ = getpid();
      return true;
    }
    if (!written || link_error != EEXIST) {
      if (why) *why = "cannot make its lock " + path + ": " + strerror(written ? link_error : EIO);
      return false;
    }
    const pid_t pid = read_pid(path);
    if (pid == getpid()) {
      path_ = path;
      holder_ = pid;
      return true;
    }
    if (running(pid)) {
      if (why) *why = "in use by process " + std::to_string(pid) + " (its lock is " + path + ")";
      return false;
    }
    unlink(path.c_str()); // stale: its process is gone; taken over on the next attempt
  }
  if (why) *why = "its lock " + path + " cannot be taken over";
  return false;
}

void DeviceLock::release() {
  if (path_.empty()) return;
  if (read_pid(path_) == getpid()) unlink(path_.c_str());
  path_.clear();
  holder_ = 0;
}

void DeviceLock::adopt() {
  if (path_.empty() || holder_ == getpid() || read_pid(path_) != holder_) return;
  // Written whole under a name of its own and renamed over the lock: a reader never sees it
  // half written, and the lock is never missing.
  char text[16];
  snprintf(text, sizeof text, "%10d\n", static_cast<int>(getpid()));
  const std::string temp = path_ + "." + std::to_string(getpid());
  const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return;
  const bool written = write(fd, text, strlen(text)) == static_cast<ssize_t>(strlen(text));
  close(fd);
  if (written && rename(temp.c_str(), path_.c_str()) == 0)
    holder_ = getpid();
  else
    unlink(temp.c_str());
}

} // namespace velmard
