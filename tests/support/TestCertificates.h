#pragma once
// Certificates for tests and benchmarks, made with openssl in a temporary folder: a test CA, a
// server certificate for localhost and 127.0.0.1 ("server"), one for another name
// ("elsewhere"), a client certificate ("client.pem", "client.key"), all signed by the CA, and a
// second CA ("other-ca.pem") that signed nothing.

#include <string>
#include <vector>

struct TestCertificates {
    TestCertificates();
    ~TestCertificates();
    TestCertificates(const TestCertificates&) = delete;
    TestCertificates& operator=(const TestCertificates&) = delete;

    // mariadbd arguments serving the certificate `name` ("server", "elsewhere").
    std::vector<std::string> ServerArgs(const std::string& name) const;
    std::string Ca() const { return dir + "/ca.pem"; }

    std::string dir;
};
