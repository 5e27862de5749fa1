#pragma once
// An exclusive lock on a small file, held for as long as the object lives: how one process
// tells others, across PID namespaces and machines sharing the folder, that it is still there.
// One implementation per system (platform/files/posix, platform/files/win). Nothing throws.

#include <cstdint>
#include <string>

class FileLock final {
public:
    // Create: makes the file when missing (never through a link). Existing: only takes the lock
    // of a file already there, to learn whether anybody holds it.
    enum class Mode { Create, Existing };
    enum class State {
        Held,   // this object holds the lock; the file goes when it does
        Busy,   // another process holds it
        Absent, // Existing only: there is no such file
        Failed, // it could not be opened or locked: `Why()`
    };

    FileLock(const std::string& path, Mode mode);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    State Status() const { return state_; }
    const std::string& Why() const { return why_; }

private:
    std::string path_;
    State state_ = State::Failed;
    std::string why_;
    std::intptr_t handle_ = -1; // the descriptor on POSIX, the HANDLE on Windows
};
