// The configuration's file rules on this system: a private file is read, one others may read
// is refused unread (its mode on POSIX, its ACL on Windows), what is not a small regular file is
// refused; the shapes of absolute paths; the probe file of --check. Runs on Linux and, under
// wine, as a Windows program. The lock a --check holds beside its probe.

#include "platform/files/FileLock.h"
#include "platform/files/SystemFiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#ifdef _WIN32
#include <aclapi.h>
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace {

namespace fs = std::filesystem;
using Status = SystemFiles::ReadStatus;

std::string NewFolder() {
    static std::mt19937_64 rng{std::random_device{}()};
    for (;;) {
        const fs::path p = fs::temp_directory_path() / ("importador-sys-" + std::to_string(rng()));
        if (fs::create_directory(p))
            return p.string() + "/";
    }
}

// Lets the owner alone, or everyone too, read the file: the file's mode on POSIX; on Windows an
// explicit DACL without inherited entries, as icacls /inheritance:r leaves it. False when the
// system does not keep what was set (wine derives a file's DACL from its Unix mode).
bool Share(const std::string& path, bool withEveryone) {
#ifdef _WIN32
    EXPLICIT_ACCESSW access[2] = {};
    BuildExplicitAccessWithNameW(&access[0], const_cast<wchar_t*>(L"CURRENT_USER"), GENERIC_ALL,
                                 SET_ACCESS, NO_INHERITANCE);
    BuildExplicitAccessWithNameW(&access[1], const_cast<wchar_t*>(L"EVERYONE"), GENERIC_READ,
                                 SET_ACCESS, NO_INHERITANCE);
    PACL acl = nullptr;
    if (SetEntriesInAclW(withEveryone ? 2 : 1, access, nullptr, &acl) != ERROR_SUCCESS)
        return false;
    const std::wstring wide = fs::path(path).wstring();
    const DWORD r =
        SetNamedSecurityInfoW(const_cast<wchar_t*>(wide.c_str()), SE_FILE_OBJECT,
                              DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                              nullptr, nullptr, acl, nullptr);
    LocalFree(acl);
    if (r != ERROR_SUCCESS)
        return false;
    PACL kept = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (GetNamedSecurityInfoW(wide.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                              nullptr, &kept, nullptr, &sd) != ERROR_SUCCESS)
        return false;
    const bool same = kept && kept->AceCount == (withEveryone ? 2 : 1);
    LocalFree(sd);
    return same;
#else
    return ::chmod(path.c_str(), withEveryone ? 0644 : 0600) == 0;
#endif
}

std::string ReadStatusOf(const std::string& path, bool ownerOnly, Status expected) {
    std::string text;
    const auto r = SystemFiles::ReadWhole(path, 1000, ownerOnly, text);
    if (r.status != expected)
        return "status " + std::to_string(static_cast<int>(r.status)) + " " + r.why;
    if (expected == Status::Ok && text != "[staging]\npassword=x\n")
        return "read '" + text + "'";
    if (expected != Status::Ok && !text.empty())
        return "a refused file was read";
    return "";
}

TEST(SystemFiles, ReadsOnlySmallRegularFiles) {
    const std::string d = NewFolder();
    std::ofstream(d + "plain.ini", std::ios::binary) << "[staging]\npassword=x\n";
    std::ofstream(d + "big.ini", std::ios::binary) << std::string(2000, 'x');
    fs::create_directory(d + "folder.ini");
    const std::pair<const char*, Status> cases[] = {
        {"plain.ini", Status::Ok},
        {"big.ini", Status::TooLarge},
        {"folder.ini", Status::NotRegular},
        {"missing.ini", Status::Missing},
    };
    for (const auto& [name, status] : cases)
        EXPECT_EQ(ReadStatusOf(d + name, false, status), "") << name;
    fs::remove_all(d);
}

TEST(SystemFiles, RefusesUnreadAFileOthersMayRead) {
    const std::string d = NewFolder();
    for (const char* name : {"private.ini", "shared.ini"})
        std::ofstream(d + name, std::ios::binary) << "[staging]\npassword=x\n";
    if (!Share(d + "private.ini", false) || !Share(d + "shared.ini", true)) {
        fs::remove_all(d);
        GTEST_SKIP() << "this system keeps no permissions set on a file (wine derives them from "
                        "Unix modes; the end-to-end test covers that)";
    }
    EXPECT_EQ(ReadStatusOf(d + "private.ini", true, Status::Ok), "");
    EXPECT_EQ(ReadStatusOf(d + "shared.ini", true, Status::Shared), "");
    EXPECT_EQ(ReadStatusOf(d + "shared.ini", false, Status::Ok), "");
    fs::remove_all(d);
}

// What the setup writes is what the reader takes as private, in folders made for it; a file
// already there is never replaced, and nothing of the writing is left beside it.
TEST(SystemFiles, APrivateFileIsWrittenNewWholeAndReadAsPrivate) {
    const std::string d = NewFolder();
    const std::string path = d + "Importa\u00e7\u00e3o/importador/importador.ini";
    ASSERT_EQ(SystemFiles::WriteNewPrivate(path, "[staging]\npassword=x\n"), "");
    EXPECT_EQ(ReadStatusOf(path, true, Status::Ok), "");
#ifndef _WIN32
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    ASSERT_EQ(::stat((d + "Importa\u00e7\u00e3o").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 077, 0u);
#endif
    EXPECT_EQ(SystemFiles::WriteNewPrivate(path, "[staging]\npassword=y\n"),
              path + " exists already: not replacing it");
    EXPECT_EQ(ReadStatusOf(path, true, Status::Ok), "") << "the first file is kept";
    const fs::path folder = fs::u8path(path).parent_path();
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator{}), 1);
    fs::remove_all(d);
}

TEST(SystemFiles, ProbeFilesAreNewAndPathShapesAreTheSystems) {
    const std::string d = NewFolder();
    EXPECT_EQ(SystemFiles::CreateProbe(d + "probe.tmp", "x\n").status,
              SystemFiles::ProbeStatus::Created);
    EXPECT_EQ(SystemFiles::CreateProbe(d + "probe.tmp", "y\n").status,
              SystemFiles::ProbeStatus::CannotCreate)
        << "an existing name is never written through";
    EXPECT_EQ(SystemFiles::CannotRead(d + "probe.tmp", true), "");
    EXPECT_EQ(SystemFiles::CannotRead(d, true), "not a regular file");
    EXPECT_NE(SystemFiles::CannotRead(d + "missing", false), "");
    EXPECT_TRUE(SystemFiles::Remove(d + "probe.tmp"));
    EXPECT_FALSE(SystemFiles::Remove(d + "probe.tmp"));
    EXPECT_TRUE(SystemFiles::IsFolder(d));
    EXPECT_FALSE(SystemFiles::UserName().empty());
    fs::remove_all(d);

    const std::pair<const char*, bool> absolute[] = {
#ifdef _WIN32
        {"C:\\ca.pem", true}, {"c:/ca.pem", true}, {"\\\\server\\share\\ca.pem", true},
        {"C:ca.pem", false},  {"ca.pem", false},   {"tls\\ca.pem", false},
#else
        {"/etc/ca.pem", true},
        {"ca.pem", false},
        {"tls/ca.pem", false},
        {"C:\\ca.pem", false},
#endif
    };
    for (const auto& [path, expected] : absolute)
        EXPECT_EQ(SystemFiles::IsAbsolute(path), expected) << path;
#ifdef _WIN32
    EXPECT_EQ(SystemFiles::FolderOf("C:\\Users\\x\\AppData\\importador.ini"),
              "C:\\Users\\x\\AppData\\");
#endif
    EXPECT_EQ(SystemFiles::FolderOf("/home/x/.config/importador.ini"), "/home/x/.config/");
    EXPECT_EQ(SystemFiles::FolderOf("importador.ini"), "");
}

// Whoever opens the file again, even this process, finds a held lock busy; an unheld one is
// taken; the file goes with the lock that held it, never before, and a missing one is told apart.
TEST(FileLock, IsBusyWhileHeldAndItsFileGoesWithIt) {
    using Mode = FileLock::Mode;
    using State = FileLock::State;
    const std::string d = NewFolder();
    const std::string path = d + "check.lock";
    EXPECT_EQ(FileLock(path, Mode::Existing).Status(), State::Absent);
    {
        const FileLock held(path, Mode::Create);
        ASSERT_EQ(held.Status(), State::Held) << held.Why();
        for (const Mode mode : {Mode::Existing, Mode::Create}) {
            const FileLock other(path, mode);
            EXPECT_EQ(other.Status(), State::Busy);
        }
        EXPECT_TRUE(fs::exists(path)) << "a look at a held lock removed its file";
    }
    EXPECT_FALSE(fs::exists(path));

    // One a killed holder left: taken, then removed by whoever took it.
    std::ofstream(path) << "";
    {
        const FileLock taken(path, Mode::Existing);
        EXPECT_EQ(taken.Status(), State::Held) << taken.Why();
        EXPECT_EQ(FileLock(path, Mode::Existing).Status(), State::Busy);
    }
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(FileLock(d + "no-folder/check.lock", Mode::Create).Status(), State::Failed);
#ifndef _WIN32
    // A link at the name is neither followed nor locked; what it points at stays.
    std::ofstream(d + "target") << "kept";
    fs::create_symlink(d + "target", path);
    EXPECT_EQ(FileLock(path, Mode::Create).Status(), State::Failed);
    EXPECT_EQ(FileLock(path, Mode::Existing).Status(), State::Failed);
    EXPECT_TRUE(fs::exists(d + "target"));
    EXPECT_TRUE(fs::is_symlink(path));
#endif
    fs::remove_all(d);
}

} // namespace
