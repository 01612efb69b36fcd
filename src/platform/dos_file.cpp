#include "platform/dos_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

int dos_open(DosFile &file, const char *name) {
  file.fd = -1;
  file.ended = 1;
  file.pos = 0;
  file.len = 0;
  // Non-blocking, so that naming a FIFO cannot hang the open; only regular files are read.
  int fd = open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return -1;
  }
  file.fd = fd;
  file.ended = 0;
  return 0;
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
