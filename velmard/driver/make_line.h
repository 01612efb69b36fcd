// Makes the Line a --com1/--com2 argument names.
//
//   /dev/ttyUSB0, /dev/pts/5, ...  a serial device (any path that starts with '/')
//   tcp:HOST:PORT                  a TCP cable that connects (HOST may be [v6 address])
//   tcp-listen:PORT                a TCP cable that listens on 127.0.0.1
//   tcp-listen:ADDR:PORT           ... on ADDR
//
// "sim" is the driver's own simulated network and is not made here: make_line returns nullptr
// for it without a reason, and for anything it does not know with the reason in *why. Nothing is
// opened here: the reset port request calls open().
#pragma once

#include <memory>
#include <string>

#include "lines/line.h"

namespace velmard {

std::unique_ptr<Line> make_line(const std::string &spec, std::string *why);

} // namespace velmard
