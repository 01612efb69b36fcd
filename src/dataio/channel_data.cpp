#include "dataio/channel_data.h"

#include "console/window.h"
#include "driver/channel.h"

int read_channel_data(int16_t channel) {
  ChannelRecord &r = channel_table[channel];
  SegWord capacity(channel_buf_capacity);
  SegWord count(0);
  SegWord unused(0);
  set_params(channel, seg_addr(r.receive_buf), capacity.addr(), count.addr(), unused.addr());
  channel_request(channel, fn_read_data);
  if (r.result != 0) return -1;
  // Never trust a count beyond what was offered: the buffer holds no more.
  int n = count.get();
  if (n < 0) n = 0;
  if (n > channel_buf_capacity) n = channel_buf_capacity;
  return n;
}

void show_received(int16_t channel, int count) {
  const ChannelRecord &r = channel_table[channel];
  for (int i = 0; i < count; ++i)
    show_data_char(r.receive_buf[i]);
}

int write_channel_data(int16_t channel, int offset, int count) {
  ChannelRecord &r = channel_table[channel];
  SegWord length(static_cast<int16_t>(count));
  SegWord taken(0);
  SegWord zero(0);
  set_params(channel, seg_addr(r.send_buf + offset), length.addr(), taken.addr(), zero.addr());
  channel_request(channel, fn_write_data);
  int n = taken.get();
  if (n < 0) n = 0;
  if (n > count) n = count;
  return n;
}
