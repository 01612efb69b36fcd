#include "platform/dos_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

static int kind_of(const struct stat &st) {
  if (S_ISREG(st.st_mode)) return dos_opened;
  if (S_ISDIR(st.st_mode)) return dos_directory;
  if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) return dos_fifo;
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return dos_device;
  return dos_not_found;
}

int dos_open(DosFile &file, const char *name) {
  file.fd = -1;
  file.ended = 1;
  file.after_ctrl_z = 0;
  file.pos = 0;
  file.len = 0;
  // What the name is, before anything is opened: a FIFO or a device is not even opened.
  struct stat st;
  if (stat(name, &st) != 0) return errno == EACCES ? dos_no_access : dos_not_found;
  int kind = kind_of(st);
  if (kind != dos_opened) return kind;
  // Non-blocking, so that a name that became a FIFO since cannot hang the open.
  int fd = open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return errno == EACCES || errno == EPERM ? dos_no_access : dos_not_found;
  kind = fstat(fd, &st) == 0 ? kind_of(st) : dos_not_found;
  if (kind != dos_opened) {
    close(fd);
    return kind;
  }
  file.fd = fd;
  file.ended = 0;
  return dos_opened;
}

// The next byte of the file, or -1 at its end (a read error counts as the end).
static int next_byte(DosFile &file) {
  if (file.ended) return -1;
  if (file.pos >= file.len) {
    ssize_t n;
    do {
      n = read(file.fd, file.chunk, sizeof file.chunk);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) {
      file.ended = 1;
      return -1;
    }
    file.pos = 0;
    file.len = static_cast<int>(n);
  }
  int byte = file.chunk[file.pos++];
  if (byte == 26) {
    file.ended = 1;
    // Whether anything stood behind the ^Z: a file send says that it was left out.
    uint8_t one;
    file.after_ctrl_z = file.pos < file.len || read(file.fd, &one, 1) > 0 ? 1 : 0;
    return -1;
  }
  return byte;
}

int dos_read_line(DosFile &file, char *line, int max) {
  int count = 0;
  int byte = 0;
  while (count < max && (byte = next_byte(file)) >= 0) {
    if (byte == '\r') continue;
    line[count++] = static_cast<char>(byte);
    if (byte == '\n') break;
  }
  line[count] = 0;
  if (count == 0 && byte < 0) return -1;
  return count;
}

void dos_close(DosFile &file) {
  if (file.fd >= 0) close(file.fd);
  file.fd = -1;
  file.ended = 1;
}
