// A text file read line by line as the PC's text mode reads it: carriage returns are dropped,
// a ^Z (26) ends the file, and a line is read up to and including its line feed.
#pragma once

#include <cstdint>

constexpr int dos_file_chunk = 512;

struct DosFile {
  int fd;    // -1 when not open
  int ended; // 1 once the end of the file or a ^Z has been met
  int pos;   // next unread byte in chunk
  int len;   // bytes held in chunk
  uint8_t chunk[dos_file_chunk];
};

// Opens the named file for reading, taking the name as it is (no shell, no expansion). Only a
// regular file that can be read opens; a missing or unreadable file, a directory or a device
// gives -1. 0 on success.
int dos_open(DosFile &file, const char *name);

// Reads the next line into line: at most max characters, up to and including a line feed,
// carriage returns dropped, followed by a NUL (line must hold max + 1 bytes). Returns the
// number of characters stored, or -1 at the end of the file when nothing was left to read.
int dos_read_line(DosFile &file, char *line, int max);

// Closes the file; safe on a file that is not open.
void dos_close(DosFile &file);
