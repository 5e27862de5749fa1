#include "platform/files/WinFile.h"

#include "platform/files/posix/FileDescriptor.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace WinFile {

namespace {

thread_local std::string lastCopyProblem;

// Records why a copy failed, from errno, and returns false.
bool copyFailed(const std::string& from, const std::string& to, const char* why = nullptr) {
    lastCopyProblem =
        "Cannot copy " + from + " to " + to + ": " + (why ? why : std::strerror(errno));
    return false;
}

// Temporary copies are named "<destination><kTempMark><random>.tmp".
const std::string kTempMark = ".importador-";

using Fd = FileDescriptor;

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

// Creates a new temporary file beside `to`. O_EXCL refuses any existing name, a symlink
// included, so the file written is always one this call made.
int createTemporary(const std::string& to, std::string& name) {
    static std::mt19937_64 rng{std::random_device{}()};
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = to + kTempMark + std::to_string(::getpid()) + "-" + std::to_string(rng()) + ".tmp";
        const int fd =
            ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0660);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

} // namespace

bool CopyFileA(const std::string& from, const std::string& to, bool failIfExists) {
    lastCopyProblem.clear();
    Fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.fd < 0) {
        // A source that is not there is no fault of the copy: the caller decides what it means.
        if (errno != ENOENT)
            copyFailed(from, to);
        return false;
    }
    struct stat st {};
    if (::fstat(in.fd, &st) != 0)
        return copyFailed(from, to);
    if (!S_ISREG(st.st_mode))
        return copyFailed(from, to, "not a regular file");
    if (failIfExists && ::lstat(to.c_str(), &st) == 0)
        return copyFailed(from, to, "the destination exists already");

    std::string tmp;
    bool ok;
    {
        Fd out(createTemporary(to, tmp));
        if (out.fd < 0)
            return copyFailed(from, to);
        // No fsync, as the Windows call does none: the copy is read back through the page cache
        // by the staging server in the same run and made again by every run, so forcing it to
        // the disk bought nothing and cost a third of the staging. Write errors still show in
        // write() or close().
        ok = copyBytes(in.fd, out.fd);
        if (ok) {
            ok = ::close(out.fd) == 0;
            out.fd = -1;
        }
        if (!ok)
            copyFailed(from, to); // before close() may change errno
    }
    if (ok) {
        // link() refuses any existing destination (a dangling symlink too) atomically;
        // rename() replaces the name itself, never a symlink's target.
        ok = failIfExists ? ::link(tmp.c_str(), to.c_str()) == 0
                          : ::rename(tmp.c_str(), to.c_str()) == 0;
    }
    if (!ok && lastCopyProblem.empty())
        copyFailed(from, to);
    ::unlink(tmp.c_str());
    return ok;
}

const std::string& LastCopyProblem() {
    return lastCopyProblem;
}

bool FileExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool DirectoryExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool DeleteFileA(const std::string& path) {
    return ::unlink(path.c_str()) == 0;
}

bool RemoveSymlink(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode) && ::unlink(path.c_str()) == 0;
}

void RemoveTemporaryCopies(const std::string& to) {
    const auto slash = to.find_last_of('/');
    const std::string dir = slash == std::string::npos ? "." : to.substr(0, slash);
    const std::string prefix = (slash == std::string::npos ? to : to.substr(slash + 1)) + kTempMark;
    DIR* d = ::opendir(dir.c_str());
    if (!d)
        return;
    while (const dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name.size() > prefix.size() + 4 && name.compare(0, prefix.size(), prefix) == 0 &&
            name.compare(name.size() - 4, 4, ".tmp") == 0)
            ::unlinkat(::dirfd(d), name.c_str(), 0);
    }
    ::closedir(d);
}

} // namespace WinFile
