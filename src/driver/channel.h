// The channel table, the request block and the device areas, and the operations that issue
// every request to the resident driver.
#pragma once

#include <cstdint>

#include "platform/segment.h"
#include "proto/codes.h"
#include "proto/records.h"

// These all live in the data segment, where the driver reads and writes them.
extern ChannelRecord *channel_table; // channel_count records, indexed by channel number
extern RequestBlock *request_block;
extern DeviceStatus *device_status;
extern LineChars *line_chars;
extern int16_t *device_number;
extern int16_t *modem_status;

// Console globals that the driver never touches.
extern int16_t data_segment;
extern char state_letter;
extern int16_t status_display;

// Points the globals above into a freshly created (zeroed) segment. 0 on success.
int segment_init();

// 1 when the driver is loaded and attached. driver_attach_status keeps the attach result, so
// that start-up can tell a driver busy with another console from one not loaded.
int driver_present();
extern int driver_attach_status;
void driver_call(int16_t block_addr);
// 0 once the attached driver has gone (it is not asked anything).
int driver_alive();
void set_params(int channel, int16_t p1, int16_t p2, int16_t p3, int16_t p4);
void channel_request(int channel, int16_t function);
void delay(int count);

// A word handed to the driver by address for as long as a command runs: taken from the
// segment's word stack on entry and given back on exit (scopes nest strictly).
struct SegWord {
  int16_t *word;
  explicit SegWord(int16_t value = 0);
  ~SegWord();
  SegWord(const SegWord &) = delete;
  SegWord &operator=(const SegWord &) = delete;
  int16_t addr() const { return seg_addr(word); }
  int16_t get() const { return load_word(*word); }
  void set(int16_t value) { store_word(*word, value); }
};
