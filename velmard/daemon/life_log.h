// velmard's own life, one line each: start and end, port lines opened and lost, the console
// attached and detached, the link up and down, and every refusal with its reason. Written to
// stderr while velmard runs in the foreground and to syslog once it is resident.
//
// The lines are the trace's own fixed lines for those transitions (so they read the same in
// both places), picked out by their beginnings; none of them carries data bytes.
#pragma once

namespace velmard {

// Where life lines go.
enum class LifeSink { nowhere, standard_error, system_log };

// Sends life lines to sink from now on (syslog as "velmard", with the process id).
void life_log_to(LifeSink sink);
// The syslog priority of a trace line that is a life line, or -1 when it is not one.
int life_priority(const char *trace_line);
// Writes the line to the sink when it is a life line; a Trace listener.
void life_log_trace_line(const char *trace_line);
// False when no line made from this printf format can be a life line (or lines go nowhere):
// the trace then need not format it for the life log.
bool life_log_wants(const char *format);

} // namespace velmard
