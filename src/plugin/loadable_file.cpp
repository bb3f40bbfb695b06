#include "plugin/loadable_file.h"

#ifdef _WIN32

bool loader_can_take(const char*) {
    return true;
}

#else

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Header = ElfW(Ehdr);
using Segment = ElfW(Phdr);

#if __SIZEOF_POINTER__ == 8
constexpr unsigned char native_class = ELFCLASS64;
#else
constexpr unsigned char native_class = ELFCLASS32;
#endif
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr unsigned char native_data = ELFDATA2LSB;
#else
constexpr unsigned char native_data = ELFDATA2MSB;
#endif

// The program headers are read this many at a time, so a table of any
// length costs a few kilobytes of stack and no allocation.
constexpr std::size_t segments_per_read = 64;

// As many of `size` bytes at `offset` as the file holds; fewer only at its
// end or on a read error.
std::size_t read_at(int file, void* into, std::size_t size, std::uint64_t offset) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got = pread(file, static_cast<char*>(into) + done, size - done,
                                  static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        done += static_cast<std::size_t>(got);
    }
    return done;
}

// [offset, offset + size) lies within the file, without overflow.
bool within(std::uint64_t offset, std::uint64_t size, std::uint64_t file_size) {
    return offset <= file_size && size <= file_size - offset;
}

// Whether an ELF library of this platform's kind is whole enough to be
// mapped: everything else the loader judges by its header, which it reads
// first and refuses at once.
bool elf_fits_its_file(int file, std::uint64_t file_size) {
    Header header{};
    const std::size_t got = read_at(file, &header, sizeof header, 0);
    if (got < SELFMAG || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0) {
        return true;
    }
    if (got <= EI_DATA || header.e_ident[EI_CLASS] != native_class ||
        header.e_ident[EI_DATA] != native_data) {
        return true;
    }
    if (got < sizeof header || header.e_phentsize != sizeof(Segment)) {
        return false;
    }
    if (!within(header.e_phoff, std::uint64_t{header.e_phnum} * sizeof(Segment), file_size)) {
        return false;
    }
    Segment segments[segments_per_read];
    for (std::size_t first = 0; first < header.e_phnum; first += segments_per_read) {
        const std::size_t count = std::min<std::size_t>(segments_per_read, header.e_phnum - first);
        const std::size_t bytes = count * sizeof(Segment);
        if (read_at(file, segments, bytes, header.e_phoff + first * sizeof(Segment)) != bytes) {
            return false;
        }
        for (std::size_t i = 0; i < count; ++i) {
            if (segments[i].p_type == PT_LOAD &&
                !within(segments[i].p_offset, segments[i].p_filesz, file_size)) {
                return false;
            }
        }
    }
    return true;
}

} // namespace

bool loader_can_take(const char* file_name) {
    // A name without a slash is not a path to the loader: it looks for the
    // name in its own search path, never as a file in the working folder,
    // and only it knows which file it would open.
    if (std::strchr(file_name, '/') == nullptr) {
        return true;
    }
    struct stat status = {};
    if (stat(file_name, &status) != 0) {
        return true;
    }
    if (!S_ISREG(status.st_mode)) {
        return false;
    }
    // Not blocking, nor taking a terminal: should the file have become a
    // FIFO or a device since, the open still returns, and the kind is
    // looked at again on what was opened.
    const int file = open(file_name, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (file < 0) {
        return true;
    }
    bool takes = true;
    if (fstat(file, &status) == 0) {
        takes = S_ISREG(status.st_mode) &&
                elf_fits_its_file(file, static_cast<std::uint64_t>(status.st_size));
    }
    close(file);
    return takes;
}

#endif
