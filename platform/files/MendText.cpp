/*
 * Builds the advice that goes with a file or folder problem as plain strings; nothing here runs a
 * command or touches a file. The preprocessor picks one of two sets of the same functions, so both
 * must keep the same signatures. On Windows the folder texts that carry a command get it from
 * grantModify; on POSIX they are fixed advice about groups and modes.
 */
#include "platform/files/MendText.h"

#include "platform/files/SystemFiles.h"

namespace MendText {

namespace {

#ifdef _WIN32
// A folder as icacls takes it: a trailing backslash before the closing quote would escape it.
std::string quotedFolder(std::string folder) {
    while (folder.size() > 3 && (folder.back() == '\\' || folder.back() == '/'))
        folder.pop_back();
    return "\"" + folder + "\"";
}

std::string grantModify(const std::string& folder, const std::string& account) {
    // (OI)(CI) makes files and subfolders inherit the grant, so files created later are covered
    // too; M is modify, which includes deleting. The account is quoted because it may contain
    // spaces.
    return "icacls " + quotedFolder(folder) + " /grant \"" + account + ":(OI)(CI)M\"";
}

// Goes into the command as it stands; the reader has to put the real account in its place before
// running it.
const char kServerAccount[] = "<the server's account, as services.msc shows it under Log On As>";
#endif

} // namespace

std::string PrivateFile(const std::string& path) {
    return SystemFiles::PrivateMend(path);
}

#ifdef _WIN32

std::string CreateConfiguration(const std::string& path) {
    return "start importador without options to fill it in with the setup dialog, or write it "
           "with the sections [staging] and [catalog] (key password), then run: " +
           PrivateFile(path);
}

std::string DriveExample() {
    // Once the escapes are resolved this reads H=\\servidor\wamp, a network share standing for a
    // drive.
    return "H=\\\\servidor\\wamp";
}

std::string StagingFolderForUser(const std::string& folder, const std::string& user) {
    return "give it modify rights on the folder: " + grantModify(folder, user);
}

std::string StagingFolderAsDatabase(const std::string& folder) {
    return "the server must see the staging folder " + folder +
           " as its database karvon: the folder karvon in its data directory (datadir in its "
           "my.ini)";
}

std::string StagingFolderForServer(const std::string& folder) {
    return "give the server's account modify rights on the folder: " +
           grantModify(folder, kServerAccount);
}

std::string StagingFolderRemovable(const std::string& folder) {
    return "the server's account needs modify rights on the folder: " +
           grantModify(folder, kServerAccount);
}

#else

std::string CreateConfiguration(const std::string& path) {
    return "start importador without options to fill it in with the setup dialog, or create it "
           "with the sections [staging] and [catalog] (key password) and [drives], then run: " +
           PrivateFile(path);
}

std::string DriveExample() {
    return "C=/srv/c";
}

// The parameters stay unnamed because this text is the same for any folder or user.
std::string StagingFolderForUser(const std::string&, const std::string&) {
    return "give it the folder, e.g. a folder of group importador, mode 2770";
}

std::string StagingFolderAsDatabase(const std::string& folder) {
    return "the server must see the staging folder " + folder +
           " as its database karvon (a link to it in its data directory) and be able to enter "
           "it (its user in group importador)";
}

std::string StagingFolderForServer(const std::string&) {
    // A running process keeps the groups it started with, hence the restart. Setgid (the 2 in
    // 2770) gives new files the folder's group, and umask 0007 leaves the group's bits alone: a
    // file created with 0660 stays 0660, where umask 0022 would make it 0640.
    return "put the server's user in the folder's group (usermod -aG importador mysql, then "
           "restart the server) and keep the folder setgid, mode 2770, with this program's umask "
           "0007 (the unit's UMask=0007)";
}

std::string StagingFolderRemovable(const std::string&) {
    // Removing a file takes write permission on its folder, not on the file itself.
    return "the folder must be writable by its group (chmod 2770)";
}

#endif

} // namespace MendText
