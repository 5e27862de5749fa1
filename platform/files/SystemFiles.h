#pragma once
// The file checks of the configuration and of --check, which differ between systems: reading
// a private file (its mode on POSIX, its ACL on Windows), the mend for a shared one, a probe
// file, path shapes, the user's name. One implementation per system (platform/files/posix,
// platform/files/win). Paths are UTF-8; nothing here throws.

#include <cstddef>
#include <string>

namespace SystemFiles {

enum class ReadStatus {
    Ok,
    Missing,    // no such file
    OpenFailed, // it exists but cannot be opened: `why`
    NotRegular, // a folder, a FIFO, a device
    Shared,     // others than its owner (and SYSTEM and the Administrators on Windows) may read it
    TooLarge,   // larger than the limit
    ReadFailed, // an error while reading: `why`
    Grew,       // grew past the limit while being read
};
struct ReadResult {
    ReadStatus status = ReadStatus::Ok;
    std::string why; // the system's text for OpenFailed and ReadFailed
};

// Reads the whole of a regular file of at most `maxBytes` into `text`, never blocking on a
// FIFO or device. With `ownerOnly` a file others may read or change is refused unread.
ReadResult ReadWhole(const std::string& path, std::size_t maxBytes, bool ownerOnly,
                     std::string& text);
// The command that makes `path` private to its owner ("chmod 600 '<path>'" on POSIX).
std::string PrivateMend(const std::string& path);
// Writes `text` as a new file at `path` that ReadWhole takes as private (mode 0600; on Windows
// an ACL of its owner, SYSTEM and the Administrators only, nothing inherited), making its
// folder when missing (private to the user too). Atomic: written whole under a name of its
// own, then given its name only where none exists; an existing file is never replaced. Returns
// the problem, empty when the file is there.
std::string WriteNewPrivate(const std::string& path, const std::string& text);

// Why `path` cannot be opened for reading without blocking; empty when it can. With
// `regularOnly`, what is not a regular file is "not a regular file".
std::string CannotRead(const std::string& path, bool regularOnly);

enum class ProbeStatus { Created, CannotCreate, CannotWrite };
struct ProbeResult {
    ProbeStatus status = ProbeStatus::Created;
    std::string why;
};
// Creates `path` exclusively (never through a link) holding `text`, as a staged copy is made;
// a file that could not be written whole is removed again.
ProbeResult CreateProbe(const std::string& path, const std::string& text);
// Removes the name (a link itself, never its target).
bool Remove(const std::string& path);
// Removes the name from a stop signal's handler: allocates nothing on POSIX, where it must be
// async-signal-safe (Windows runs such handlers on a thread of their own).
void RemoveOnStop(const char* path) noexcept;

bool IsFolder(const std::string& path);
// "/a" on POSIX; "C:\a", "C:/a" or "\\server\share" on Windows.
bool IsAbsolute(const std::string& path);
// The folder part of `path` with its trailing separator; empty when it has none.
std::string FolderOf(const std::string& path);

// The name of the user this process runs as, for messages.
std::string UserName();
long ProcessId();

} // namespace SystemFiles
