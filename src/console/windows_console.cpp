// Windows only. The C runtime opens standard output and standard error in
// text mode, where every "\n" leaves as "\r\n"; ZEPHRA's texts are the same
// bytes on every platform, so a script that reads them sees on Windows what
// it sees elsewhere, and a console moves to the next line on "\n" alone.
// Set before main, so the banner already leaves in binary mode.
#include <cstdio>
#include <fcntl.h>
#include <io.h>

namespace {

struct Binary_console {
    Binary_console() {
        _setmode(_fileno(stdout), _O_BINARY);
        _setmode(_fileno(stderr), _O_BINARY);
    }
};

const Binary_console binary_console;

} // namespace
