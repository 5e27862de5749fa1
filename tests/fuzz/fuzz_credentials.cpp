// The credentials reader (systemd's credential files staging-password and catalog-password).
// The first byte says which credentials exist (and whether the staging one is a folder, which
// cannot be read), and whether the file has its own passwords; the second where the rest splits
// into the two credentials' bytes. On every input: a readable credential gives its bytes less
// one line break at the end, unless they are empty, hold a NUL or pass 64 KiB; a credential that is
// absent leaves the file's password; every refusal names the credential or the file, and no message
// holds a password's text.

#include "ConfigPlace.h"
#include "FuzzCheck.h"
#include "config/Config.h"
#include "platform/ConfigError.h"

#include <cstdint>
#include <filesystem>

namespace {

const char* const kFilePassword = "F1le-Pa$$word"; // the configuration file's, for both servers

struct Credential {
    const char* name = "";
    bool present = false;
    bool folder = false;
    std::string bytes;
};

void expect(const std::function<std::string()>& source, const Credential& cred, bool filePasswords,
            const std::string& credDir, const std::string& path, std::string_view input) {
    std::string expected = cred.bytes;
    if (!expected.empty() && expected.back() == '\n') {
        expected.pop_back();
        if (!expected.empty() && expected.back() == '\r')
            expected.pop_back(); // a final CR LF as a final LF
    }
    const bool usable = cred.present && !cred.folder && !expected.empty() &&
                        expected.find('\0') == std::string::npos && expected.size() < 65536;
    const std::string credPath = credDir + "/" + cred.name;
    try {
        const std::string got = source();
        if (cred.present)
            FUZZ_CHECK(usable && got == expected, input, got);
        else
            FUZZ_CHECK(filePasswords && got == kFilePassword, input, got);
    } catch (const ConfigError& e) {
        const std::string message = e.what();
        FUZZ_CHECK(!usable && (cred.present || !filePasswords), input, message);
        FUZZ_CHECK(message.find(cred.present ? credPath : path) != std::string::npos, input,
                   message);
        FUZZ_CHECK(!fuzz::leaks(message, expected, credPath), input, message);
        FUZZ_CHECK(!fuzz::leaks(message, kFilePassword, credPath), input, message);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2)
        return 0;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const unsigned flags = data[0];
    const std::string_view rest = input.substr(2);
    const std::size_t split = std::min<std::size_t>(data[1], rest.size());
    Credential staging, catalog;
    staging.name = "staging-password";
    catalog.name = "catalog-password";
    staging.present = flags & 1;
    staging.folder = flags & 4;
    staging.bytes = rest.substr(0, split);
    catalog.present = flags & 2;
    catalog.bytes = rest.substr(split);
    const bool filePasswords = flags & 8;

    namespace fs = std::filesystem;
    const std::string dir = fuzz::placeDir();
    const std::string credDir = dir + "/credentials";
    fs::remove_all(credDir);
    fs::create_directory(credDir);
    for (const Credential* cred : {&staging, &catalog}) {
        if (!cred->present)
            continue;
        if (cred->folder)
            fs::create_directory(credDir + "/" + cred->name);
        else
            fuzz::writePrivate(credDir + "/" + cred->name, cred->bytes);
    }
    const std::string path = dir + "/importador.ini";
    std::string ini = "[drives]\nC=" + dir + "\nH=" + dir + "\n";
    if (filePasswords)
        ini += std::string("[staging]\npassword=") + kFilePassword +
               "\n[catalog]\npassword=" + kFilePassword + "\n";
    fuzz::writePrivate(path, ini);

    const Config c = Config::Load(path, credDir);
    try {
        c.CheckStartup();
    } catch (const ConfigError& e) {
        const std::string message = e.what();
        for (const Credential* cred : {&staging, &catalog})
            FUZZ_CHECK(!fuzz::leaks(message, cred->bytes, credDir), input, message);
    }
    expect(c.StagingPassword(), staging, filePasswords, credDir, path, input);
    expect(c.CatalogPassword(), catalog, filePasswords, credDir, path, input);
    return 0;
}
