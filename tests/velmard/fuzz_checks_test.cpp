// The driver's fuzz checks (packet decoder, packet layer against a wild peer, a call over a
// faulty line, frame decoder, LAPB
// against a wild peer and over a faulty line), run over a fixed random corpus so that every test
// run covers them.
#include <gtest/gtest.h>

#include "fuzz/corpus_test.h"
#include "fuzz/hdlc_check.h"
#include "fuzz/lapb_check.h"
#include "fuzz/x25_check.h"
#include "fuzz/x25_layer_check.h"
#include "fuzz/x25_link_check.h"
#include "fuzz/x29_check.h"
#include "fuzz/xot_port_check.h"

namespace {

using fuzz::run_corpus;

TEST(X25FuzzCheck, AnyBytesDecodeIntoBoundedPacketsThatEncodeBack) {
  run_corpus(fuzz::check_x25_packet, 3, 4000, 200, fuzz::x25_tokens());
}

TEST(X29FuzzCheck, AnyBytesDecodeIntoBoundedMessagesThatEncodeBackAndKeepTheParametersInRange) {
  run_corpus(fuzz::check_x29_message, 9, 4000, 64, fuzz::x29_tokens());
}

TEST(X25FuzzCheck, AWildPeerNeverBreaksThePacketLayer) {
  run_corpus(fuzz::check_x25_layer, 7, 3000, 300, {});
}

TEST(HdlcFuzzCheck, AnyLineGivesBoundedFramesAndEncodedFramesComeThrough) {
  run_corpus(fuzz::check_hdlc, 4, 3000, 600, fuzz::hdlc_tokens());
}

TEST(LapbFuzzCheck, AWildPeerNeverBreaksAnEnd) {
  run_corpus(fuzz::check_lapb_peer, 5, 2000, 300, {});
}

TEST(LapbFuzzCheck, AFaultyLineNeverLosesDoublesOrReordersAPacket) {
  run_corpus(fuzz::check_lapb_link, 6, 300, 200, {});
}

TEST(X25FuzzCheck, AFaultyLineNeverLosesDoublesOrReordersAByteOfACall) {
  run_corpus(fuzz::check_x25_link, 8, 150, 200, {});
}

// Tokens: a framed call request to the port's address, a framed packet on channel 0 and
// framed data packets (the first packet, and the packets of a call).
TEST(XotFuzzCheck, NoPeerTakesAWaitingChannelOutOfServiceOrReachesAnother) {
  using std::string_view;
  run_corpus(fuzz::check_xot_port, 9, 120, 120,
             {string_view("\x00\x02", 2), string_view("\x02\x07\x10\x01\x0b\x04\x11\x11\x00", 9),
              string_view("\x02\x03\x10\x00\x00", 5), string_view("\x02\x04\x10\x01\x00x", 6),
              string_view("\x83", 1), string_view("\x03", 1)});
}

} // namespace
