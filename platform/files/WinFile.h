#pragma once
// The three Windows file calls the staging uses, and the clean-up of what an interrupted copy
// leaves; over POSIX (platform/files/posix) or the wide-character Windows API (platform/files/win),
// with the same guarantees. Paths are UTF-8. They report success as a bool and never throw.

#include <string>

namespace WinFile {

// Copies `from` to `to`, refusing to overwrite an existing `to`. The destination appears whole
// or not at all: the bytes go to a temporary file beside it, created exclusively and never
// through a link, which is then linked in under the final name. Nothing planted in the
// destination's folder (a symlink at the final or a temporary name) can redirect the write.
bool CopyFileA(const std::string& from, const std::string& to, bool failIfExists);
// Why this thread's last CopyFileA failed, naming both files ("Cannot copy A to B: No space
// left on device"); empty after a success or when the source does not exist.
const std::string& LastCopyProblem();
// True for a regular file (a directory of that name counts as absent).
bool FileExists(const std::string& path);
// True for a directory (or a link to one).
bool DirectoryExists(const std::string& path);
// Removes the name; a symlink is removed itself, never what it points to.
bool DeleteFileA(const std::string& path);
// Removes `path` when it is a symlink (on Windows any reparse point: a symbolic link or a
// junction), never what it points to; true when one was removed.
bool RemoveSymlink(const std::string& path);
// Removes the temporary files a copy to `to` leaves when the process dies mid-copy.
void RemoveTemporaryCopies(const std::string& to);

} // namespace WinFile
