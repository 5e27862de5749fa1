// The standard streams of the front ends without a window, on POSIX: the journal, descriptors
// left closed, broken pipes.

#include "app/FrontEnds.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace FrontEnds {

bool JournalIsStderr() {
    // systemd sets JOURNAL_STREAM to the device and inode of the stream it connected; a
    // terminal that merely inherited the variable is not it.
    const char* stream = std::getenv("JOURNAL_STREAM");
    struct stat st {};
    if (!stream || ::fstat(2, &st) != 0)
        return false;
    return std::string(stream) == std::to_string(static_cast<unsigned long long>(st.st_dev)) + ":" +
                                      std::to_string(static_cast<unsigned long long>(st.st_ino));
}

void OpenStandardStreams() {
    // A descriptor 0-2 left closed would be taken by the next file or socket opened, and log
    // lines would go into it.
    for (int fd = 0; fd <= 2; ++fd)
        if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            const int null = ::open("/dev/null", O_RDWR);
            if (null >= 0 && null != fd) // lower descriptors are open: it is `fd`
                ::close(null);
        }
}

void IgnoreBrokenPipes() {
    std::signal(SIGPIPE, SIG_IGN);
}

} // namespace FrontEnds
