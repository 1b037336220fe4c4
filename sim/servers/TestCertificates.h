#pragma once
// A test certificate authority and a server certificate for 127.0.0.1 and localhost,
// made at run time with the openssl tool (EC keys: quick), so no key ever lives in
// the source. A second, unrelated CA with its own server certificate lets tests
// present a certificate the client must not trust.
#include <string>

namespace sim {
namespace servers {

struct CertificateSet {
    std::string caFile;      // PEM of the CA: what a client trusts
    std::string certFile;    // PEM of the server certificate, signed by the CA
    std::string keyFile;     // PEM of the server key
};

class TestCertificates {
public:
    // Makes both sets in a fresh private folder; throws std::runtime_error when the
    // openssl tool fails. The folder goes with the object.
    TestCertificates();
    // Keeps the files in `folder` (created when missing, left in place): kxserve uses
    // this so that a program started beside it can read the CA.
    explicit TestCertificates(const std::string& folder);
    ~TestCertificates();
    TestCertificates(const TestCertificates&) = delete;
    TestCertificates& operator=(const TestCertificates&) = delete;

    // Removes the private keys (and the files made on the way to the certificates),
    // leaving the certificates: a server that has loaded its key needs it no more.
    // The sets' keyFile paths then name nothing.
    void removePrivateKeys();

    const CertificateSet& trusted() const { return trusted_; }
    // Signed by another CA that clients are never told of.
    const CertificateSet& untrusted() const { return untrusted_; }

    // One set for the whole test process, made on first use.
    static const TestCertificates& Shared();

private:
    void Make();

    std::string folder_;
    bool removeFolder_ = false;
    CertificateSet trusted_;
    CertificateSet untrusted_;
};

} // namespace servers
} // namespace sim
