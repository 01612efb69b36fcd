// The simulated network's node in packet mode: LAPB and the X.25 packet layer in the role
// opposite to the driver's, and the hosts behind them.
#pragma once

#include <functional>
#include <memory>

#include "sim/sim_line.h"

namespace velmard {

// The factory SimLine uses for its packet mode.
std::unique_ptr<SimNode> make_sim_node(std::function<void(const uint8_t *, size_t)> send,
                                       std::function<size_t()> backlog, const SimNodeParams &params,
                                       int64_t now_ms);

} // namespace velmard
