#include "platform/segment.h"

#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

uint8_t *segment_base = nullptr;
int segment_fd = -1;

int segment_create() {
  if (segment_base) {
    memset(segment_base, 0, segment_size);
    return 0;
  }
  int fd = memfd_create("velmar-segment", MFD_CLOEXEC);
  if (fd < 0) return -1;
  if (ftruncate(fd, segment_size) != 0) {
    close(fd);
    return -1;
  }
  void *p = mmap(nullptr, segment_size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (p == MAP_FAILED) {
    close(fd);
    return -1;
  }
  segment_fd = fd;
  segment_base = static_cast<uint8_t *>(p);
  return 0;
}
