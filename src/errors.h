// The four ways set-up can fail. They carry nothing: the entry builds each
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
