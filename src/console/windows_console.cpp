// Windows only. The C runtime opens standard output and standard error in
// text mode, where every "\n" leaves as "\r\n"; ZEPHRA's texts are the same
// bytes on every platform, so a script that reads them sees on Windows what
// it sees elsewhere, and a console moves to the next line on "\n" alone.
//
// Those bytes are UTF-8, as the program's code page is (its manifest says
// so): a plugin's folder named in Polish or Japanese comes back in the texts
// as the user typed it. A console window reads what it is given in its own
// output code page, an OEM one such as 437 that would show those names as
// other characters, so the window is told UTF-8 for the time the program
// runs, and is given its own code page back at a normal exit. A run ended by
// Ctrl-C or after its stream started ends without that.
//
// The window must get each character's bytes in one write: the C runtime
// hands a console the text of standard output a byte at a time, and a
// window that is given half a character shows a stand-in for it. So
// standard output is buffered on a console as it is on a pipe, and leaves
// at the flushes that the program makes for a pipe.
//
// Set before main, so the banner already leaves in binary mode.
#include <cstdio>
#include <fcntl.h>
#include <io.h>
#include <windows.h>

namespace {

constexpr std::size_t output_buffer_size = 64 * 1024;

class Utf8_console {
  public:
    Utf8_console() : console_code_page_(GetConsoleOutputCP()) {
        _setmode(_fileno(stdout), _O_BINARY);
        _setmode(_fileno(stderr), _O_BINARY);
        // Larger than any text the program prints between two flushes.
        std::setvbuf(stdout, nullptr, _IOFBF, output_buffer_size);
        // Fails harmlessly for a process without a console.
        SetConsoleOutputCP(CP_UTF8);
    }
    ~Utf8_console() {
        if (console_code_page_ != 0) {
            // What the C runtime still holds is read in UTF-8 too.
            std::fflush(stdout);
            SetConsoleOutputCP(console_code_page_);
        }
    }
    Utf8_console(const Utf8_console&) = delete;
    Utf8_console& operator=(const Utf8_console&) = delete;

  private:
    // 0 where the process has no console.
    const UINT console_code_page_;
};

const Utf8_console utf8_console;

} // namespace
