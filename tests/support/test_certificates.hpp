// A throwaway certificate authority and a server certificate it signed, made fresh for each
// use, so that no key or certificate lives in the tree and none ever expires under a test.
#pragma once

#include <string>

namespace tps::test {

struct TestCertificates {
    std::string ca_certificate;      // PEM; the only certificate a client needs to trust
    std::string server_certificate;  // PEM; for IP 127.0.0.1 and DNS localhost, valid for a day
    std::string server_key;          // PEM (PKCS#8), the server certificate's P-256 key
};

// Throws std::runtime_error with OpenSSL's reason when a step fails.
TestCertificates make_test_certificates();

}  // namespace tps::test
