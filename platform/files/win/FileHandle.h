#pragma once
// A Windows file handle with one owner: closed when it goes, never copied.

#include <windows.h>

class FileHandle final {
public:
    explicit FileHandle(HANDLE handle) : h(handle) {}
    ~FileHandle() {
        if (h != INVALID_HANDLE_VALUE)
            ::CloseHandle(h);
    }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    bool Valid() const { return h != INVALID_HANDLE_VALUE; }
    // Closes it now, when what follows needs the file closed.
    void Close() {
        if (h != INVALID_HANDLE_VALUE)
            ::CloseHandle(h);
        h = INVALID_HANDLE_VALUE;
    }

    HANDLE h;
};
