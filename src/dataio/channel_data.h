// The read and write data requests shared by the data commands that use a fixed window.
#pragma once

#include <cstdint>

// Read data (16) into the channel's receive_buf, offering its capacity of 131 bytes. Returns
// the number of bytes read, 0 to 131, or -1 when the request failed; the result code stays in
// the channel's record either way.
int read_channel_data(int16_t channel);

// Shows the first count bytes of the channel's receive_buf with show_data_char.
void show_received(int16_t channel, int count);

// Write data (17) of count bytes of the channel's send_buf from offset on. Returns the number
// of bytes the driver took, 0 to count; the result code stays in the channel's record.
int write_channel_data(int16_t channel, int offset, int count);
