#pragma once
// A POSIX file descriptor with one owner: closed when it goes, never copied.

#include <unistd.h>

class FileDescriptor final {
public:
    explicit FileDescriptor(int f) : fd(f) {}
    ~FileDescriptor() {
        if (fd >= 0)
            ::close(fd);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int fd;
};
