#include "console/standard_streams.h"

#if defined(_WIN32)

// The C runtime of Windows marks a standard stream without a handle when the
// process starts, and writes to it then fail: a file opened later never
// becomes the target of the standard streams. Nothing to do there.
void open_closed_standard_streams() {}

#else

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>

namespace {

bool is_closed(int fd) {
    return fcntl(fd, F_GETFD) == -1 && errno == EBADF;
}

} // namespace

void open_closed_standard_streams() {
    for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (!is_closed(fd)) {
            continue;
        }
        // open takes the lowest free descriptor, which is this one: the
        // lower ones are open by now. Without the null device there is
        // nothing better to put there, and the program runs as it would.
        const int null_device = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (null_device >= 0 && null_device != fd) {
            dup2(null_device, fd);
            close(null_device);
        }
    }
}

#endif
