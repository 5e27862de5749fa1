#include "platform/files/SystemFiles.h"

#include "platform/files/win/FileHandle.h"
#include "platform/files/win/WideText.h"

#include <aclapi.h>
#include <memory>
#include <sddl.h>
#include <stdexcept>
#include <windows.h>

namespace SystemFiles {

namespace {

using Handle = FileHandle;

struct LocalMemory {
    void operator()(void* p) const { ::LocalFree(p); }
};

bool notThere(DWORD code) {
    return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
}

// Opens for reading as the configuration is read; INVALID_HANDLE_VALUE with the error set.
HANDLE openForReading(const std::string& path, DWORD extraAccess) {
    std::wstring wide;
    try {
        wide = WideText::FromUtf8(path);
    } catch (const std::runtime_error&) {
        ::SetLastError(ERROR_INVALID_NAME);
        return INVALID_HANDLE_VALUE;
    }
    // A folder does not open as a file: say what it is rather than "access denied".
    const DWORD attrs = ::GetFileAttributesW(wide.c_str());
    if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY)) {
        ::SetLastError(ERROR_DIRECTORY);
        return INVALID_HANDLE_VALUE;
    }
    // No pipe waits: opening a pipe or device name fails or returns at once, and its type is
    // refused before any read.
    return ::CreateFileW(wide.c_str(), GENERIC_READ | extraAccess,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

bool isRegular(HANDLE h) {
    BY_HANDLE_FILE_INFORMATION info{};
    return ::GetFileType(h) == FILE_TYPE_DISK && ::GetFileInformationByHandle(h, &info) &&
           !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool isWellKnown(PSID sid, WELL_KNOWN_SID_TYPE type) {
    BYTE buffer[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof buffer;
    return ::CreateWellKnownSid(type, nullptr, buffer, &size) && ::EqualSid(sid, buffer);
}

// Rights that let someone read the passwords or change the file (or its permissions).
constexpr ACCESS_MASK kRevealing = FILE_READ_DATA | FILE_WRITE_DATA | FILE_APPEND_DATA |
                                   GENERIC_READ | GENERIC_WRITE | GENERIC_ALL | WRITE_DAC |
                                   WRITE_OWNER | DELETE;

// True when the file's DACL lets anyone but its owner, SYSTEM and the Administrators read or
// change it. Read from the open handle, so the file checked is the file read.
bool sharedWithOthers(HANDLE h) {
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (::GetSecurityInfo(h, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                          &owner, nullptr, &dacl, nullptr, &sd) != ERROR_SUCCESS)
        return true; // cannot tell: a secret is not used on a guess
    const std::unique_ptr<void, LocalMemory> hold(sd);
    if (!dacl)
        return true; // no DACL: everyone may do everything
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* raw = nullptr;
        if (!::GetAce(dacl, i, &raw))
            return true;
        const auto* header = static_cast<const ACE_HEADER*>(raw);
        if (header->AceFlags & INHERIT_ONLY_ACE)
            continue; // applies to files made inside, not to this one
        if (header->AceType == ACCESS_DENIED_ACE_TYPE)
            continue; // takes rights away
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE)
            return true; // an allow of a kind not read here (callback, object): not proven safe
        const auto* ace = static_cast<const ACCESS_ALLOWED_ACE*>(raw);
        if (!(ace->Mask & kRevealing))
            continue;
        const PSID sid = const_cast<DWORD*>(&ace->SidStart);
        if ((owner && ::EqualSid(sid, owner)) || isWellKnown(sid, WinLocalSystemSid) ||
            isWellKnown(sid, WinBuiltinAdministratorsSid) ||
            isWellKnown(sid, WinCreatorOwnerRightsSid))
            continue;
        return true;
    }
    return false;
}

std::wstring wideOrEmpty(const std::string& path) {
    try {
        return WideText::FromUtf8(path);
    } catch (const std::runtime_error&) {
        return {};
    }
}

// A security descriptor giving full control to this process's user, SYSTEM and the
// Administrators and to no one else, nothing inherited from the folder; the user owns it.
// Null when the user's SID cannot be read.
std::unique_ptr<void, LocalMemory> privateDescriptor() {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token))
        return nullptr;
    const Handle hold(token);
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::string buffer(size, '\0');
    wchar_t* sid = nullptr;
    if (!size || !::GetTokenInformation(token, TokenUser, buffer.data(), size, &size) ||
        !::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &sid))
        return nullptr;
    const std::unique_ptr<void, LocalMemory> holdSid(sid);
    const std::wstring user = sid;
    const std::wstring sddl = L"O:" + user + L"D:P(A;;FA;;;" + user + L")(A;;FA;;;SY)(A;;FA;;;BA)";
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &sd,
                                                                nullptr))
        return nullptr;
    return std::unique_ptr<void, LocalMemory>(sd);
}

} // namespace

ReadResult ReadWhole(const std::string& path, std::size_t maxBytes, bool ownerOnly,
                     std::string& text) {
    const Handle f(openForReading(path, ownerOnly ? READ_CONTROL : 0));
    if (!f.Valid()) {
        const DWORD code = ::GetLastError();
        if (code == ERROR_DIRECTORY)
            return {ReadStatus::NotRegular, {}};
        return {notThere(code) ? ReadStatus::Missing : ReadStatus::OpenFailed,
                WideText::SystemMessage(code)};
    }
    if (!isRegular(f.h))
        return {ReadStatus::NotRegular, {}};
    if (ownerOnly && sharedWithOthers(f.h))
        return {ReadStatus::Shared, {}};
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(f.h, &size))
        return {ReadStatus::ReadFailed, WideText::SystemMessage(::GetLastError())};
    if (static_cast<unsigned long long>(size.QuadPart) > maxBytes)
        return {ReadStatus::TooLarge, {}};
    char buf[8192];
    for (;;) {
        DWORD n = 0;
        if (!::ReadFile(f.h, buf, sizeof buf, &n, nullptr))
            return {ReadStatus::ReadFailed, WideText::SystemMessage(::GetLastError())};
        if (n == 0)
            return {};
        text.append(buf, n);
        if (text.size() > maxBytes)
            return {ReadStatus::Grew, {}};
    }
}

std::string PrivateMend(const std::string& path) {
    // Drops the inherited entries (Users, Authenticated Users) and leaves the user alone.
    return "icacls \"" + path + "\" /inheritance:r /grant:r \"%USERNAME%:F\"";
}

std::string WriteNewPrivate(const std::string& path, const std::string& text) {
    const std::wstring wide = wideOrEmpty(path);
    if (wide.empty())
        return "cannot create " + path + ": not a name Windows takes";
    const std::unique_ptr<void, LocalMemory> sd = privateDescriptor();
    if (!sd)
        return "cannot create " + path + ": this user's account cannot be read (" +
               WideText::SystemMessage(::GetLastError()) + ")";
    SECURITY_ATTRIBUTES sa{sizeof sa, sd.get(), FALSE};
    // Every missing folder on the way, private to the user too.
    const std::wstring folder = wide.substr(0, wide.find_last_of(L"/\\") + 1);
    for (std::size_t at = 3; at < folder.size(); ++at) {
        if (folder[at] != L'\\' && folder[at] != L'/')
            continue;
        const std::wstring part = folder.substr(0, at);
        const DWORD attrs = ::GetFileAttributesW(part.c_str());
        if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY))
            continue;
        if (!::CreateDirectoryW(part.c_str(), &sa) && ::GetLastError() != ERROR_ALREADY_EXISTS)
            return "cannot make the folder " + WideText::ToUtf8(part) + ": " +
                   WideText::SystemMessage(::GetLastError());
    }
    const std::wstring temp = wide + L".new-" + std::to_wstring(ProcessId());
    {
        Handle f(::CreateFileW(temp.c_str(), GENERIC_WRITE, 0, &sa, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!f.Valid())
            return "cannot create " + WideText::ToUtf8(temp) + ": " +
                   WideText::SystemMessage(::GetLastError());
        DWORD written = 0;
        const bool ok =
            ::WriteFile(f.h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
            written == text.size() && ::FlushFileBuffers(f.h);
        const DWORD code = ::GetLastError();
        f.Close();
        if (!ok) {
            ::DeleteFileW(temp.c_str());
            return "cannot write " + WideText::ToUtf8(temp) + ": " + WideText::SystemMessage(code);
        }
    }
    // Without MOVEFILE_REPLACE_EXISTING: a file made meanwhile is kept. The move keeps the ACL.
    if (!::MoveFileExW(temp.c_str(), wide.c_str(), MOVEFILE_WRITE_THROUGH)) {
        const DWORD code = ::GetLastError();
        ::DeleteFileW(temp.c_str());
        return code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS
                   ? path + " exists already: not replacing it"
                   : "cannot create " + path + ": " + WideText::SystemMessage(code);
    }
    return {};
}

std::string CannotRead(const std::string& path, bool regularOnly) {
    const Handle f(openForReading(path, 0));
    if (!f.Valid()) {
        const DWORD code = ::GetLastError();
        if (code == ERROR_DIRECTORY && regularOnly)
            return "not a regular file";
        if (code == ERROR_DIRECTORY)
            return {}; // a folder can be read as a folder
        return WideText::SystemMessage(code);
    }
    if (regularOnly && !isRegular(f.h))
        return "not a regular file";
    return {};
}

ProbeResult CreateProbe(const std::string& path, const std::string& text) {
    const std::wstring wide = wideOrEmpty(path);
    // CREATE_NEW refuses any existing name, a link included.
    Handle f(::CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!f.Valid())
        return {ProbeStatus::CannotCreate, WideText::SystemMessage(::GetLastError())};
    DWORD written = 0;
    const bool ok =
        ::WriteFile(f.h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
        written == text.size();
    const DWORD code = ::GetLastError();
    f.Close();
    if (!ok) {
        ::DeleteFileW(wide.c_str());
        return {ProbeStatus::CannotWrite, WideText::SystemMessage(code)};
    }
    return {};
}

bool Remove(const std::string& path) {
    const std::wstring wide = wideOrEmpty(path);
    return !wide.empty() && ::DeleteFileW(wide.c_str()) != 0;
}

void RemoveOnStop(const char* path) noexcept {
    try {
        Remove(path);
    } catch (...) {
    }
}

bool IsFolder(const std::string& path) {
    const std::wstring wide = wideOrEmpty(path);
    const DWORD attrs = wide.empty() ? INVALID_FILE_ATTRIBUTES : ::GetFileAttributesW(wide.c_str());
    return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY);
}

bool IsAbsolute(const std::string& path) {
    const auto sep = [](char c) { return c == '\\' || c == '/'; };
    if (path.size() >= 3 && path[1] == ':' && sep(path[2]))
        return (path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z');
    return path.size() >= 2 && sep(path[0]) && sep(path[1]);
}

std::string FolderOf(const std::string& path) {
    return path.substr(0, path.find_last_of("/\\") + 1);
}

std::string UserName() {
    wchar_t name[256 + 1];
    DWORD size = sizeof name / sizeof name[0];
    if (!::GetUserNameW(name, &size))
        return "this user";
    return WideText::ToUtf8(std::wstring(name, size > 0 ? size - 1 : 0));
}

long ProcessId() {
    return static_cast<long>(::GetCurrentProcessId());
}

} // namespace SystemFiles
