/*
 * Copies, tests and deletes files through POSIX calls and reports failure as false. A copy is
 * written to a temporary file beside the destination and flushed with fsync, and only then
 * receives the final name. Staying in the same directory matters, because link and rename do not
 * work across file systems.
 */
#include "platform/WinFile.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace WinFile {

namespace {

// Owns one descriptor and closes it on every way out of a scope; a negative value from a failed
// open is skipped. Copying is disabled because two owners would close the same number twice.
struct Fd {
    int fd;
    explicit Fd(int f) : fd(f) {}
    ~Fd() {
        if (fd >= 0)
            ::close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
};

bool copyBytes(int in, int out) {
    char buf[1 << 16];
    for (;;) {
        const ssize_t n = ::read(in, buf, sizeof buf);
        if (n == 0)
            return true;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // write may accept fewer bytes than asked: if it takes 40000 of 65536, the next turn sends
        // the other 25536.
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(out, buf + done, static_cast<size_t>(n - done));
            if (w < 0) {
                if (errno == EINTR)
                    continue;
                return false;
            }
            done += w;
        }
    }
}

} // namespace

bool CopyFileA(const std::string& from, const std::string& to, bool failIfExists) {
    Fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.fd < 0)
        return false;
    // The open descriptor is examined rather than the path, so the file checked is the file read.
    struct stat st {};
    if (::fstat(in.fd, &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    // An early answer that saves the work of copying; link() below still decides if the
    // destination appears meanwhile.
    if (failIfExists && ::access(to.c_str(), F_OK) == 0)
        return false;

    // Write beside the destination under a private name, then publish it in one step.
    const std::string tmp = to + ".importador-" + std::to_string(::getpid()) + ".tmp";
    bool ok;
    {
        Fd out(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0660));
        if (out.fd < 0)
            return false;
        ok = copyBytes(in.fd, out.fd) && ::fsync(out.fd) == 0;
    }
    // The unlink below runs either way: after link() it drops the extra name, after rename() it
    // finds nothing, and after a failure it removes the leftover copy.
    if (ok) {
        // link() refuses an existing destination atomically; rename() replaces it.
        ok = failIfExists ? ::link(tmp.c_str(), to.c_str()) == 0
                          : ::rename(tmp.c_str(), to.c_str()) == 0;
    }
    ::unlink(tmp.c_str());
    return ok;
}

// stat follows symbolic links, so a link whose target is gone counts as absent.
bool FileExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool DeleteFileA(const std::string& path) {
    return ::unlink(path.c_str()) == 0;
}

} // namespace WinFile
