#include "driver/channel.h"

#include "platform/clock.h"
#include "platform/driver_link.h"

ChannelRecord *channel_table = nullptr;
RequestBlock *request_block = nullptr;
DeviceStatus *device_status = nullptr;
LineChars *line_chars = nullptr;
int16_t *device_number = nullptr;
int16_t *modem_status = nullptr;

int16_t data_segment = 0;
char state_letter = '?';
int16_t status_display = 0;

static int word_stack_top = 0;

int segment_init() {
  if (segment_create() != 0) return -1;
  DataSegment &s = segment();
  channel_table = s.channel_table;
  request_block = &s.request_block;
  device_status = &s.device_status;
  line_chars = &s.line_chars;
  device_number = &s.device_number;
  modem_status = &s.modem_status;
  word_stack_top = 0;
  data_segment = 0;
  state_letter = '?';
  status_display = 0;
  return 0;
}

SegWord::SegWord(int16_t value) {
  // The stack is far deeper than any command nests; running over it would be a program error.
  if (word_stack_top >= word_stack_size) __builtin_trap();
  word = &segment().word_stack[word_stack_top++];
  store_word(*word, value);
}

SegWord::~SegWord() {
  --word_stack_top;
}

int driver_attach_status = 0;

int driver_present() {
  driver_attach_status = driver_hooks.attach();
  return driver_attach_status == attach_ok;
}

void driver_call(int16_t block_addr) {
  driver_hooks.call(block_addr);
}

int driver_alive() {
  return driver_hooks.alive ? driver_hooks.alive() : 1;
}

void set_params(int channel, int16_t p1, int16_t p2, int16_t p3, int16_t p4) {
  ChannelRecord &r = channel_table[channel];
  r.param1 = p1;
  r.param2 = p2;
  r.param3 = p3;
  r.param4 = p4;
}

void channel_request(int channel, int16_t function) {
  ChannelRecord &r = channel_table[channel];
  r.function = function;
  RequestBlock &b = *request_block;
  b.data_segment = data_segment;
  b.function_ptr = seg_addr(&r.function);
  b.device_ptr = seg_addr(device_number);
  b.channel_ptr = seg_addr(&r.channel);
  b.result_ptr = seg_addr(&r.result);
  b.param1 = r.param1;
  b.param2 = r.param2;
  b.param3 = r.param3;
  b.param4 = r.param4;
  driver_call(seg_addr(request_block));
}

void delay(int count) {
  if (count <= 0) return;
  clock_sleep_us(static_cast<uint64_t>(count) * 20u);
}
