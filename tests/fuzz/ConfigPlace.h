#pragma once
// A private folder for the configuration fuzz targets: the file (and credentials) each input is
// written to, removed when the target ends normally.

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace fuzz {

inline std::string placeDir() {
    // Static storage with no destructor: still there when the handler below runs at exit.
    static char dir[] = "/tmp/importador-fuzz-XXXXXX";
    static const bool made = [] {
        if (::mkdtemp(dir) == nullptr)
            std::abort();
        std::atexit([] { std::filesystem::remove_all(dir); });
        return true;
    }();
    (void)made;
    return dir;
}

// Writes `bytes` to `path` as a file only its owner may read.
inline void writePrivate(const std::string& path, std::string_view bytes) {
    ::unlink(path.c_str());
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        std::abort();
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0)
            std::abort();
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
}

} // namespace fuzz
