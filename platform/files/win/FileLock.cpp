#include "platform/files/FileLock.h"

#include "platform/files/win/WideText.h"

#include <windows.h>

FileLock::FileLock(const std::string& path, Mode mode) : path_(path) {
    std::wstring wide;
    try {
        wide = WideText::FromUtf8(path);
    } catch (const std::exception& e) {
        why_ = e.what();
        return;
    }
    // Opened sharing nothing, so while it is open nobody else can open it: the handle is the
    // lock. Deleted when the last handle closes, which the system does for a killed process.
    const HANDLE h = ::CreateFileW(
        wide.c_str(),
        mode == Mode::Create ? GENERIC_READ | GENERIC_WRITE | DELETE : GENERIC_READ | DELETE, 0,
        nullptr, mode == Mode::Create ? OPEN_ALWAYS : OPEN_EXISTING,
        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD code = ::GetLastError();
        why_ = WideText::SystemMessage(code);
        if (code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION ||
            code == ERROR_ACCESS_DENIED)
            state_ =
                code == ERROR_ACCESS_DENIED && mode == Mode::Create ? State::Failed : State::Busy;
        else if (mode == Mode::Existing &&
                 (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND))
            state_ = State::Absent;
        return;
    }
    handle_ = reinterpret_cast<std::intptr_t>(h);
    state_ = State::Held;
}

FileLock::~FileLock() {
    if (state_ == State::Held)
        ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
}
