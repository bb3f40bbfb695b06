/*
 * Takes an exclusive flock on a file per processor number, waiting in the constructor until it is
 * granted; closing the descriptor lets it go.
 */
#include "core_lock.h"

#include "scratch_dir.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <string>

Core_lock::Core_lock(int cpu) : cpu_(cpu) {
    const std::string path = temporary_dir() + "/zephra-tests-cpu-" + std::to_string(cpu) + ".lock";
    file_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    // A signal can interrupt the wait, so EINTR alone is tried again.
    while (file_ >= 0 && flock(file_, LOCK_EX) != 0 && errno == EINTR) {
    }
}

Core_lock::~Core_lock() {
    if (file_ >= 0) {
        close(file_);
    }
}
