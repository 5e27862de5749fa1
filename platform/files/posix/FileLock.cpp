#include "platform/files/FileLock.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Whether `path` still names the file open as `fd`: a holder removes the name before it lets
// go, so a lock taken on a file no longer named proves nothing.
bool stillNamed(int fd, const std::string& path) {
    struct stat open = {};
    struct stat named = {};
    return ::fstat(fd, &open) == 0 && ::lstat(path.c_str(), &named) == 0 &&
           open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

} // namespace

FileLock::FileLock(const std::string& path, Mode mode) : path_(path) {
    const int flags =
        O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | (mode == Mode::Create ? O_RDWR | O_CREAT : O_RDONLY);
    // Readable by the group too: a run under another account of the folder's group needs
    // only to open it to try its lock.
    const int fd = ::open(path.c_str(), flags, 0640);
    if (fd < 0) {
        state_ = mode == Mode::Existing && errno == ENOENT ? State::Absent : State::Failed;
        why_ = std::strerror(errno);
        return;
    }
    // flock, not fcntl: its lock belongs to this open file, so a second open in the same
    // process (a check looking at its own leftovers) finds it busy too.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        state_ = errno == EWOULDBLOCK ? State::Busy : State::Failed;
        why_ = std::strerror(errno);
        ::close(fd);
        return;
    }
    if (!stillNamed(fd, path)) {
        // Its holder let go after removing it: gone, or made anew by a process that now holds
        // the new file, which only a fresh look can tell.
        const int again = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        state_ = again < 0 && errno == ENOENT ? State::Absent : State::Busy;
        if (again >= 0)
            ::close(again);
        ::close(fd);
        return;
    }
    handle_ = fd;
    state_ = State::Held;
}

FileLock::~FileLock() {
    if (state_ != State::Held)
        return;
    const int fd = static_cast<int>(handle_);
    // The name first, the lock last: whoever takes the lock then finds the name gone.
    if (stillNamed(fd, path_))
        ::unlink(path_.c_str());
    ::close(fd);
}
