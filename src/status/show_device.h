// Reading and showing the device status (the status request, row 5).
#pragma once

// Reads the device status into the segment and updates state_letter and channel 0's active
// flag. show: report the result on row 1 and write the status line on row 5.
void show_device(int show);
