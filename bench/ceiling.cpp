// The least a PortAudio host can do: the same stream ZEPHRA opens (default
// devices, mono 32-bit float both ways, output clipping off, the same rate,
// block length and suggested latencies) with a callback that only doubles
// each sample. Whatever it costs is the cost of PortAudio and the device
// alone, so no host on the same stream can do better.
//
// Runs until it is stopped from outside, as ZEPHRA does.
#include "doubling_callback.h"
#include "standalone_stream.h"

int main(int argc, char** argv) {
    return run_stream("ceiling", stream_settings(argc, argv), double_block);
}
