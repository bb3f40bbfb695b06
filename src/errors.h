// The four error kinds of the set-up; PortAudio_error also ends a run whose
// lost device cannot be opened again (PortAudio's JACK client). They carry
// nothing: the entry builds each message from process-wide state (the
// module name, the plugin, the last PortAudio code), so every room of the
// host may throw them without knowing how they will be worded. A run also
// ends by a stuck plugin (driver/live_run.h), by exhausted memory, and by
// the set-up bound's own exit (watch/setup_bound.h).
#pragma once

namespace Error {
struct Parse_param {};
struct Load_plugin {};
struct Not_enought_module_params {};
struct PortAudio_error {};
} // namespace Error
