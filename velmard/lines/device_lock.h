// The lock file of a serial device, as serial tools keep it: LCK..NAME in /run/lock (or in
// VELMAR_LOCK_DIR), holding the owner's process id as ten characters and a newline. NAME is
// the device's path under /dev with '/' as '_' (LCK..ttyUSB0, LCK..pts_3), the symbolic links
// to it resolved, so that every name of one device finds the same lock.
#pragma once

#include <string>
#include <sys/types.h>

namespace velmard {

class DeviceLock {
public:
  DeviceLock() = default;
  ~DeviceLock() { release(); }
  DeviceLock(const DeviceLock &) = delete;
  DeviceLock &operator=(const DeviceLock &) = delete;

  // Takes the lock of the device at path, taking over a lock whose process no longer runs.
  // False with the reason in *why when a running process holds it (named by its id). Where
  // there is no lock directory, or this user may not write it, the device goes unlocked
  // (true, nothing held).
  bool take(const std::string &device, std::string *why);
  // Removes the lock file if this process holds it.
  void release();
  // The holder is now this process (a child that took over, as a driver that goes resident
  // does): a held lock is written anew with its id. The old holder must no longer run the line.
  void adopt();
  bool held() const { return !path_.empty(); }

  // The lock file's path for a device.
  static std::string lock_path(const std::string &device);
  // The running process other than this one that holds the device's lock, or 0.
  static pid_t holder(const std::string &device);

private:
  std::string path_;
  pid_t holder_ = 0; // the process id the lock file holds
};

} // namespace velmard
