/*
 * Writes a shell script into a fresh temporary folder and runs it with bash, so that openssl
 * leaves its keys and certificates there; the destructor removes the folder.
 */
#include "TestCertificates.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <unistd.h>

TestCertificates::TestCertificates() {
    char pattern[] = "/tmp/importador-tls-XXXXXX";
    dir = ::mkdtemp(pattern);
    const std::string script = dir + "/make.sh";
    // The unnamed stream closes at the end of this statement, so the script is complete before
    // bash reads it. Its loop splits each word at the first colon: client:DNS:client gives
    // f=client and san=DNS:client. Under set -e a failing openssl call ends the script with the
    // nonzero status tested below.
    std::ofstream(script) << R"SH(set -e
cd "$(dirname "$0")"
q() { "$@" >/dev/null 2>&1; }
q openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -subj "/CN=importador test CA"
q openssl req -x509 -newkey rsa:2048 -nodes -keyout other.key -out other-ca.pem -days 2 -subj "/CN=some other CA"
for n in server:DNS:localhost,IP:127.0.0.1 elsewhere:DNS:db.example client:DNS:client; do
  f=${n%%:*}; san=${n#*:}
  q openssl req -newkey rsa:2048 -nodes -keyout $f.key -out $f.csr -subj /CN=$f
  printf 'subjectAltName=%s\n' "$san" > $f.ext
  q openssl x509 -req -in $f.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out $f.pem -days 2 -extfile $f.ext
done
)SH";
    if (std::system(("bash '" + script + "'").c_str()) != 0)
        throw std::runtime_error("openssl could not make the test certificates in " + dir);
}

TestCertificates::~TestCertificates() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

std::vector<std::string> TestCertificates::ServerArgs(const std::string& name) const {
    return {"--ssl-cert=" + dir + "/" + name + ".pem", "--ssl-key=" + dir + "/" + name + ".key",
            "--ssl-ca=" + dir + "/ca.pem"};
}
