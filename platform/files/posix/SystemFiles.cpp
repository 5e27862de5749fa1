/*
 * Answers questions about files through direct POSIX calls and reports failures as values, with
 * the text taken from errno. Where a file is opened to be read, its type and mode are checked on
 * the open descriptor rather than on the path, so the answer concerns the very file that was
 * opened. New private files are written under a temporary name first and linked to the final one
 * last. No state is kept between calls.
 */
#include "platform/files/SystemFiles.h"

#include "platform/files/posix/FileDescriptor.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace SystemFiles {

namespace {

using Fd = FileDescriptor;

} // namespace

ReadResult ReadWhole(const std::string& path, std::size_t maxBytes, bool ownerOnly,
                     std::string& text) {
    // O_NONBLOCK: a FIFO or device at that name must not hang start-up.
    const Fd f(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (f.fd < 0)
        return {errno == ENOENT ? ReadStatus::Missing : ReadStatus::OpenFailed,
                std::strerror(errno)};
    // fstat looks at the file already open, so swapping the name after the open cannot get a
    // different file past these checks.
    struct stat st {};
    if (::fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode))
        return {ReadStatus::NotRegular, {}};
    // Like ssh and libpq: a secret others can read is not used at all.
    if (ownerOnly && (st.st_mode & (S_IRWXG | S_IRWXO)))
        return {ReadStatus::Shared, {}};
    // Refuses an oversized file before reading any of it; the size is only a snapshot, so the loop
    // below checks again.
    if (static_cast<unsigned long long>(st.st_size) > maxBytes)
        return {ReadStatus::TooLarge, {}};
    char buf[8192];
    for (;;) {
        const ssize_t n = ::read(f.fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return {ReadStatus::ReadFailed, std::strerror(errno)};
        if (n == 0)
            return {};
        // Appends without clearing, so whatever the caller left in `text` stays in front and
        // counts towards the limit.
        text.append(buf, static_cast<std::size_t>(n));
        // With a limit of 100, a file of 90 bytes that grows to 120 before the read passes the
        // first check and ends here. `text` then holds what was read so far.
        if (text.size() > maxBytes)
            return {ReadStatus::Grew, {}};
    }
}

std::string PrivateMend(const std::string& path) {
    return "chmod 600 '" + path + "'";
}

std::string WriteNewPrivate(const std::string& path, const std::string& text) {
    const std::string folder = FolderOf(path);
    // Every missing folder on the way, private to the user; existing ones stay as they are.
    for (std::size_t at = 1; at < folder.size(); ++at) {
        // Each slash after the first character ends one folder to make: for "/home/a/x.ini" the
        // folder is "/home/a/", so "/home" and then "/home/a" are tried. EEXIST is the normal case
        // for those already there.
        if (folder[at] != '/')
            continue;
        const std::string part = folder.substr(0, at);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return "cannot make the folder " + part + ": " + std::strerror(errno);
    }
    // Kept beside the target because link() works only within one file system; the process id
    // keeps two running processes from sharing a name.
    const std::string temp = path + ".new-" + std::to_string(ProcessId());
    {
        // The mode is given at creation, so there is no moment when others could open the file.
        // O_EXCL refuses a name that is already taken.
        const Fd f(
            ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (f.fd < 0)
            return "cannot create " + temp + ": " + std::strerror(errno);
        std::size_t done = 0;
        // write() may take only part of the data, so the loop goes on from `done` until all of it
        // is accepted.
        while (done < text.size()) {
            const ssize_t n = ::write(f.fd, text.data() + done, text.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                // The reason is taken before unlink, which may overwrite errno.
                const std::string why = std::strerror(errno);
                ::unlink(temp.c_str());
                return "cannot write " + temp + ": " + why;
            }
            done += static_cast<std::size_t>(n);
        }
        // The content is forced to disk before the final name exists, so that a crash does not
        // leave that name on a file with missing data.
        if (::fsync(f.fd) != 0) {
            const std::string why = std::strerror(errno);
            ::unlink(temp.c_str());
            return "cannot write " + temp + ": " + why;
        }
    }
    // link() gives the name only where there is none: a file made meanwhile is kept.
    const int linked = ::link(temp.c_str(), path.c_str());
    // Saved because the unlink that follows may change errno. That unlink runs either way: after a
    // successful link the file lives on under its final name alone.
    const int err = errno;
    ::unlink(temp.c_str());
    if (linked != 0)
        return err == EEXIST ? path + " exists already: not replacing it"
                             : "cannot create " + path + ": " + std::strerror(err);
    // Syncing the folder makes the new name itself durable. A failure here is not reported, since
    // the file is already in place.
    const Fd dir(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.fd >= 0)
        ::fsync(dir.fd);
    return {};
}

std::string CannotRead(const std::string& path, bool regularOnly) {
    const Fd f(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (f.fd < 0)
        return std::strerror(errno);
    struct stat st {};
    // Opening a folder for reading succeeds on POSIX, so without `regularOnly` a folder counts as
    // readable.
    if (regularOnly && (::fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode)))
        return "not a regular file";
    return {};
}

ProbeResult CreateProbe(const std::string& path, const std::string& text) {
    // The umask is applied to 0660, so the probe ends up with the group access that other files
    // created with this mode would get.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0660);
    if (fd < 0)
        return {ProbeStatus::CannotCreate, std::strerror(errno)};
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    const int err = errno;
    ::close(fd);
    if (!written) {
        ::unlink(path.c_str());
        return {ProbeStatus::CannotWrite, std::strerror(err)};
    }
    return {};
}

bool Remove(const std::string& path) {
    return ::unlink(path.c_str()) == 0;
}

void RemoveOnStop(const char* path) noexcept {
    ::unlink(path);
}

bool IsFolder(const std::string& path) {
    struct stat st {};
    // stat follows links, so a link to a folder counts as one; a missing path gives false.
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsAbsolute(const std::string& path) {
    return !path.empty() && path[0] == '/';
}

std::string FolderOf(const std::string& path) {
    // Without a slash find_last_of gives npos, and npos + 1 wraps to 0, which yields the empty
    // string; "/a/b" gives "/a/".
    return path.substr(0, path.find_last_of('/') + 1);
}

std::string UserName() {
    // The effective user is the one permissions are checked against. An id with no account entry
    // is shown as a number, such as "uid 1000".
    const uid_t uid = ::geteuid();
    const passwd* pw = ::getpwuid(uid);
    return pw ? pw->pw_name : "uid " + std::to_string(uid);
}

long ProcessId() {
    return static_cast<long>(::getpid());
}

} // namespace SystemFiles
