#include "platform/files/WinFile.h"

#include "platform/files/win/FileHandle.h"
#include "platform/files/win/WideText.h"

#include <random>
#include <stdexcept>
#include <string>
#include <windows.h>

namespace WinFile {

namespace {

thread_local std::string lastCopyProblem;

bool copyFailed(const std::string& from, const std::string& to, const std::string& why) {
    lastCopyProblem = "Cannot copy " + from + " to " + to + ": " + why;
    return false;
}

bool copyFailed(const std::string& from, const std::string& to, DWORD code) {
    return copyFailed(from, to, WideText::SystemMessage(code));
}

// Temporary copies are named "<destination><kTempMark><random>.tmp".
const std::string kTempMark = ".importador-";

using Handle = FileHandle;

bool copyBytes(HANDLE in, HANDLE out) {
    static thread_local char buf[1 << 16];
    for (;;) {
        DWORD n = 0;
        if (!::ReadFile(in, buf, sizeof buf, &n, nullptr))
            return false;
        if (n == 0)
            return true;
        for (DWORD done = 0; done < n;) {
            DWORD w = 0;
            if (!::WriteFile(out, buf + done, n - done, &w, nullptr))
                return false;
            done += w;
        }
    }
}

// Creates a new temporary file beside `to`. CREATE_NEW refuses any existing name, a symbolic
// link or junction included, and no other handle may open it while it is written.
HANDLE createTemporary(const std::string& to, std::string& name) {
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = to + kTempMark + std::to_string(::GetCurrentProcessId()) + "-" +
               std::to_string(rng()) + ".tmp";
        const HANDLE h = ::CreateFileW(WideText::FromUtf8(name).c_str(), GENERIC_WRITE, 0, nullptr,
                                       CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE || ::GetLastError() != ERROR_FILE_EXISTS)
            return h;
    }
    return INVALID_HANDLE_VALUE;
}

struct Search {
    HANDLE h;
    explicit Search(HANDLE handle) : h(handle) {}
    ~Search() {
        if (h != INVALID_HANDLE_VALUE)
            ::FindClose(h);
    }
    Search(const Search&) = delete;
    Search& operator=(const Search&) = delete;
};

bool notThere(DWORD code) {
    return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
}

// Attributes of the name itself (a link is not followed), or INVALID_FILE_ATTRIBUTES.
DWORD attributes(const std::string& path) {
    try {
        return ::GetFileAttributesW(WideText::FromUtf8(path).c_str());
    } catch (const std::runtime_error&) {
        return INVALID_FILE_ATTRIBUTES;
    }
}

// A link is a reparse point that stands for another name (a symbolic link, a junction); other
// reparse points (deduplicated or cloud files) are files in their own right.
bool isLink(const std::string& path, DWORD attrs) {
    if (attrs == INVALID_FILE_ATTRIBUTES || !(attrs & FILE_ATTRIBUTE_REPARSE_POINT))
        return false;
    WIN32_FIND_DATAW found{};
    const Search search(::FindFirstFileW(WideText::FromUtf8(path).c_str(), &found));
    return search.h != INVALID_HANDLE_VALUE && IsReparseTagNameSurrogate(found.dwReserved0);
}

// Removes the name itself: a directory link (a junction) with RemoveDirectoryW, which takes
// the link and never what it points to.
bool removeName(const std::wstring& path, DWORD attrs) {
    if ((attrs & FILE_ATTRIBUTE_DIRECTORY) && (attrs & FILE_ATTRIBUTE_REPARSE_POINT))
        return ::RemoveDirectoryW(path.c_str()) != 0;
    return ::DeleteFileW(path.c_str()) != 0;
}

std::string folderOf(const std::string& path) {
    const auto slash = path.find_last_of("/\\");
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

} // namespace

bool CopyFileA(const std::string& from, const std::string& to, bool failIfExists) {
    lastCopyProblem.clear();
    std::wstring wideFrom, wideTo;
    try {
        wideFrom = WideText::FromUtf8(from);
        wideTo = WideText::FromUtf8(to);
    } catch (const std::runtime_error& e) {
        return copyFailed(from, to, e.what());
    }
    // Shared for reading and writing: the source server may hold its table files open.
    Handle in(::CreateFileW(wideFrom.c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!in.Valid()) {
        const DWORD code = ::GetLastError();
        // A source that is not there is no fault of the copy: the caller decides what it means.
        if (!notThere(code))
            copyFailed(from, to, code);
        return false;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(in.h, &info))
        return copyFailed(from, to, ::GetLastError());
    if (::GetFileType(in.h) != FILE_TYPE_DISK || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return copyFailed(from, to, "not a regular file");
    if (failIfExists && ::GetFileAttributesW(wideTo.c_str()) != INVALID_FILE_ATTRIBUTES)
        return copyFailed(from, to, "the destination exists already");

    std::string tmp;
    bool ok;
    {
        Handle out(createTemporary(to, tmp));
        if (!out.Valid())
            return copyFailed(from, to, ::GetLastError());
        ok = copyBytes(in.h, out.h) && ::FlushFileBuffers(out.h);
        if (!ok)
            copyFailed(from, to, ::GetLastError()); // before CloseHandle may change it
    }
    const std::wstring wideTmp = WideText::FromUtf8(tmp);
    if (ok) {
        // Without MOVEFILE_REPLACE_EXISTING the move refuses any existing destination (a link
        // too) in one step; replacing takes the name itself, never a link's target.
        const DWORD flags = MOVEFILE_WRITE_THROUGH | (failIfExists ? 0 : MOVEFILE_REPLACE_EXISTING);
        ok = ::MoveFileExW(wideTmp.c_str(), wideTo.c_str(), flags) != 0;
        if (!ok)
            copyFailed(from, to, ::GetLastError());
    }
    if (!ok)
        ::DeleteFileW(wideTmp.c_str());
    return ok;
}

const std::string& LastCopyProblem() {
    return lastCopyProblem;
}

namespace {

enum class Found { Nothing, File, Folder };

// What the name resolves to, opened as the file system resolves it: a link or junction counts
// as what it points to, as the existence test of the original did.
Found followed(const std::string& path) {
    std::wstring wide;
    try {
        wide = WideText::FromUtf8(path);
    } catch (const std::runtime_error&) {
        return Found::Nothing;
    }
    Handle h(::CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION info{};
    if (!h.Valid() || !::GetFileInformationByHandle(h.h, &info))
        return Found::Nothing;
    return (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? Found::Folder : Found::File;
}

} // namespace

bool FileExists(const std::string& path) {
    return followed(path) == Found::File; // a directory counts as absent
}

bool DirectoryExists(const std::string& path) {
    return followed(path) == Found::Folder;
}

bool DeleteFileA(const std::string& path) {
    const DWORD attrs = attributes(path);
    if (attrs == INVALID_FILE_ATTRIBUTES)
        return false;
    if ((attrs & FILE_ATTRIBUTE_DIRECTORY) && !(attrs & FILE_ATTRIBUTE_REPARSE_POINT))
        return false; // a real directory is not a file
    return removeName(WideText::FromUtf8(path), attrs);
}

bool RemoveSymlink(const std::string& path) {
    const DWORD attrs = attributes(path);
    return isLink(path, attrs) && removeName(WideText::FromUtf8(path), attrs);
}

void RemoveTemporaryCopies(const std::string& to) {
    const std::string dir = folderOf(to);
    const auto slash = to.find_last_of("/\\");
    const std::string prefix = (slash == std::string::npos ? to : to.substr(slash + 1)) + kTempMark;
    std::wstring pattern;
    try {
        pattern = WideText::FromUtf8(dir + "\\" + prefix + "*.tmp");
    } catch (const std::runtime_error&) {
        return;
    }
    WIN32_FIND_DATAW found{};
    const Search search(::FindFirstFileW(pattern.c_str(), &found));
    if (search.h == INVALID_HANDLE_VALUE)
        return;
    do {
        // The pattern also matches short (8.3) names: check the long name itself.
        const std::string name = WideText::ToUtf8(found.cFileName);
        if (name.size() > prefix.size() + 4 && name.compare(0, prefix.size(), prefix) == 0 &&
            name.compare(name.size() - 4, 4, ".tmp") == 0 &&
            !((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
              !(found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)))
            removeName(WideText::FromUtf8(dir + "\\" + name), found.dwFileAttributes);
    } while (::FindNextFileW(search.h, &found));
}

} // namespace WinFile
