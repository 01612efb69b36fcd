// A text file read line by line as the PC's text mode reads it: carriage returns are dropped,
// a ^Z (26) ends the file, and a line is read up to and including its line feed.
#pragma once

#include <cstdint>

constexpr int dos_file_chunk = 512;

struct DosFile {
  int fd;           // -1 when not open
  int ended;        // 1 once the end of the file or a ^Z has been met
  int after_ctrl_z; // 1 when a ^Z ended the file and bytes followed it
  int pos;          // next unread byte in chunk
  int len;          // bytes held in chunk
  uint8_t chunk[dos_file_chunk];
};

// Why a name did not open. Only a regular file that can be read opens; anything else is
// told apart so that the operator learns why, and is never opened (opening a device can
// have effects of its own).
enum DosOpenResult {
  dos_opened = 0,
  dos_not_found = 1, // no such file, or a path that leads nowhere
  dos_directory = 2,
  dos_fifo = 3,      // a FIFO or a socket
  dos_device = 4,    // a character or block device
  dos_no_access = 5, // there, but this user may not read it
  dos_open_result_count = 6
};

// Opens the named file for reading, taking the name as it is (no shell, no expansion).
// Returns a DosOpenResult.
int dos_open(DosFile &file, const char *name);

// Reads the next line into line: at most max characters, up to and including a line feed,
// carriage returns dropped, followed by a NUL (line must hold max + 1 bytes). Returns the
// number of characters stored, or -1 at the end of the file when nothing was left to read.
int dos_read_line(DosFile &file, char *line, int max);

// Closes the file; safe on a file that is not open.
void dos_close(DosFile &file);
