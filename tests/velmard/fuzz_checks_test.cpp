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

} // namespace
