// The four ways a run can fail: three only while it is set up, and
// PortAudio_error also once the sound runs, when the device is gone. They
// carry nothing: the entry builds each
// message from process-wide state (the module name, the plugin, the last
// PortAudio code), so every room of the host may throw them without knowing
// how they will be worded.
#pragma once

namespace Error {
struct Parse_param {};
struct Load_plugin {};
struct Not_enought_module_params {};
struct PortAudio_error {};
} // namespace Error
