#pragma once
// The mends the program's messages give that name a command, a path or a permission: the
// Windows form on Windows (icacls, %APPDATA%, C:\…), the POSIX form elsewhere. Every such text
// is made here, so one test holds them all on both systems. Qt-free.

#include <string>

namespace MendText {

// The command that makes a file private to its owner (SystemFiles::PrivateMend).
std::string PrivateFile(const std::string& path);
// What to do when the configuration file is not there.
std::string CreateConfiguration(const std::string& path);
// An example of a drive's key in [drives].
std::string DriveExample();
// `user` cannot create files in the staging folder.
std::string StagingFolderForUser(const std::string& folder, const std::string& user);
// The staging server does not know the database karvon.
std::string StagingFolderAsDatabase(const std::string& folder);
// The staging server cannot open the copies made in the folder.
std::string StagingFolderForServer(const std::string& folder);
// The staging server cannot remove files in the folder.
std::string StagingFolderRemovable(const std::string& folder);

} // namespace MendText
