// Every mend that names a command, a path or a permission speaks the system's own words: the
// Windows forms on Windows, the POSIX forms elsewhere, and never the other's. Also a Windows
// program, run under wine.

#include "platform/files/MendText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

#ifdef _WIN32
const std::string kFolder = "C:\\Arquivos de programas\\MySQL\\MySQL Server 6.0\\data\\karvon\\";
const std::string kConfig = "C:\\Users\\operador\\AppData\\Roaming\\importador\\importador.ini";
#else
const std::string kFolder = "/srv/c/Arquivos de programas/MySQL/MySQL Server 6.0/data/karvon/";
const std::string kConfig = "/home/operador/.config/importador/importador.ini";
#endif

// Words only one of the systems knows.
const std::vector<std::string> kPosixWords = {"chmod", "chown",  "usermod",   "umask",
                                              "UMask", "setgid", "mode 2770", "/srv",
                                              "/mnt",  "~/",     "systemctl", "sudo"};
const std::vector<std::string> kWindowsWords = {"icacls", "%APPDATA%",    "%USERNAME%", "C:\\",
                                                "\\\\",   "services.msc", "my.ini"};

TEST(MendText, EveryMendSpeaksThisSystemsWords) {
    struct Case {
        const char* what;
        std::string text;
        std::string windows; // what it must hold on Windows
        std::string posix;   // and elsewhere
    };
    const Case cases[] = {
        {"private file", MendText::PrivateFile(kConfig),
         "icacls \"" + kConfig + "\" /inheritance:r /grant:r \"%USERNAME%:F\"",
         "chmod 600 '" + kConfig + "'"},
        {"no configuration", MendText::CreateConfiguration(kConfig), "icacls \"" + kConfig,
         "chmod 600 '" + kConfig},
        {"drive example", MendText::DriveExample(), "H=\\\\servidor\\wamp", "C=/srv/c"},
        {"staging folder for this user", MendText::StagingFolderForUser(kFolder, "operador"),
         // no backslash before the closing quote, which would escape it
         "icacls \"C:\\Arquivos de programas\\MySQL\\MySQL Server 6.0\\data\\karvon\" /grant "
         "\"operador:(OI)(CI)M\"",
         "group importador, mode 2770"},
        {"staging folder as the database", MendText::StagingFolderAsDatabase(kFolder),
         "datadir in its my.ini", "a link to it in its data directory"},
        {"staging folder for the server", MendText::StagingFolderForServer(kFolder),
         "icacls \"C:\\Arquivos de programas\\MySQL\\MySQL Server 6.0\\data\\karvon\" /grant",
         "usermod -aG importador mysql"},
        {"staging folder removable", MendText::StagingFolderRemovable(kFolder), ":(OI)(CI)M\"",
         "chmod 2770"},
    };
#ifdef _WIN32
    const std::vector<std::string>& foreign = kPosixWords;
#else
    const std::vector<std::string>& foreign = kWindowsWords;
#endif
    for (const Case& k : cases) {
#ifdef _WIN32
        const std::string& own = k.windows;
#else
        const std::string& own = k.posix;
#endif
        EXPECT_NE(k.text.find(own), std::string::npos) << k.what << ": " << k.text;
        for (const std::string& word : foreign)
            EXPECT_EQ(k.text.find(word), std::string::npos)
                << k.what << " names " << word << ": " << k.text;
    }
}

} // namespace
