#pragma once
// The three Windows file calls the staging uses, over POSIX. Like the originals their results
// are not examined by the caller: they report success as a bool and never throw.

#include <string>

namespace WinFile {

// Copies `from` to `to`, refusing to overwrite an existing `to`. The destination appears whole
// or not at all: a failed copy never leaves a partial file that a later copy would refuse.
bool CopyFileA(const std::string& from, const std::string& to, bool failIfExists);
// True for a regular file (a directory of that name counts as absent).
bool FileExists(const std::string& path);
bool DeleteFileA(const std::string& path);

} // namespace WinFile
