#include "sim/servers/TestCertificates.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace sim {
namespace servers {

namespace {

// Runs openssl with an argument list (no shell), its output discarded.
void Openssl(const std::vector<std::string>& args) {
    // Arguments go straight to execvp, so no shell parses them and spaces in paths need no
    // quoting.
    const pid_t pid = ::fork();
    if (pid < 0)
        throw std::runtime_error("cannot start openssl");
    if (pid == 0) {
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>("openssl"));
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        // Output goes to /dev/null; if that cannot be opened, the tool writes to the inherited
        // streams. A failed exec exits with 127, which waitpid below reports as a failure.
        const int null = ::open("/dev/null", O_WRONLY);
        if (null >= 0) {
            ::dup2(null, 1);
            ::dup2(null, 2);
        }
        ::execvp("openssl", argv.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A signal or any non-zero exit throws; the message names only the first argument, such as
    // "req" or "x509".
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("openssl " + args.front() + " failed");
}

// P-256 EC keys; -nodes writes the private keys unencrypted so the server can load them without a
// passphrase.
const std::vector<std::string> kEcKey = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};

CertificateSet MakeSet(const fs::path& dir, const std::string& prefix, const std::string& caName) {
    CertificateSet set;
    const std::string caKey = (dir / (prefix + "ca.key")).string();
    set.caFile = (dir / (prefix + "ca.pem")).string();
    set.keyFile = (dir / (prefix + "server.key")).string();
    set.certFile = (dir / (prefix + "server.pem")).string();
    const std::string csr = (dir / (prefix + "server.csr")).string();
    const std::string ext = (dir / (prefix + "server.ext")).string();

    std::vector<std::string> ca = {"req", "-x509"};
    ca.insert(ca.end(), kEcKey.begin(), kEcKey.end());
    // A self-signed CA valid for 7 days whose constraints allow it to sign certificates.
    ca.insert(ca.end(), {"-keyout", caKey, "-out", set.caFile, "-days", "7", "-subj", "/CN=" + caName,
                         "-addext", "basicConstraints=critical,CA:TRUE",
                         "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
    Openssl(ca);

    std::vector<std::string> req = {"req"};
    req.insert(req.end(), kEcKey.begin(), kEcKey.end());
    req.insert(req.end(), {"-keyout", set.keyFile, "-out", csr, "-subj", "/CN=127.0.0.1"});
    Openssl(req);

    std::ofstream(ext) << "basicConstraints=CA:FALSE\n"
                          "keyUsage=critical,digitalSignature\n"
                          "extendedKeyUsage=serverAuth\n"
                          "subjectAltName=IP:127.0.0.1,DNS:localhost\n";
    // -CAcreateserial makes openssl write a serial file next to the CA file; removePrivateKeys
    // also deletes it, as it is not a .pem file.
    Openssl({"x509", "-req", "-in", csr, "-CA", set.caFile, "-CAkey", caKey, "-CAcreateserial",
             "-out", set.certFile, "-days", "7", "-extfile", ext});
    return set;
}

} // namespace

TestCertificates::TestCertificates() {
    // mkdtemp replaces the XXXXXX in place in the string's buffer and creates the folder
    // owner-only.
    std::string pattern = (fs::temp_directory_path() / "kx-certs-XXXXXX").string();
    if (!::mkdtemp(&pattern[0]))
        throw std::runtime_error("cannot make a folder for test certificates");
    folder_ = pattern;
    removeFolder_ = true;
    Make();
}

TestCertificates::TestCertificates(const std::string& folder) : folder_(folder) {
    fs::create_directories(folder_);
    // Replaces the permissions even on a folder that already exists, making it owner-only; the
    // destructor leaves this folder in place.
    fs::permissions(folder_, fs::perms::owner_all, fs::perm_options::replace);
    Make();
}

TestCertificates::~TestCertificates() {
    if (removeFolder_) {
        std::error_code ec;
        fs::remove_all(folder_, ec);
    }
}

void TestCertificates::Make() {
    try {
        // The trusted set has no prefix and the untrusted set uses "other-", so both fit in one
        // folder without clashing.
        trusted_ = MakeSet(folder_, "", "KX Test CA");
        untrusted_ = MakeSet(folder_, "other-", "KX Other CA");
    } catch (...) {
        // Only a temporary folder is removed on failure; a given folder is left as it was.
        if (removeFolder_) {
            std::error_code ec;
            fs::remove_all(folder_, ec);
        }
        throw;
    }
}

void TestCertificates::removePrivateKeys() {
    std::error_code ec;
    std::vector<fs::path> made;
    // Paths are collected before any removal, so the directory is not changed while it is being
    // iterated. Anything that is not .pem goes: the keys, the signing requests, the extension
    // files and the serial files.
    for (const auto& entry : fs::directory_iterator(folder_, ec))
        if (entry.path().extension() != ".pem")
            made.push_back(entry.path());
    for (const auto& path : made)
        fs::remove(path, ec);
}

// Made on first call, with thread-safe static initialisation; destroyed at process exit, which
// removes its temporary folder.
const TestCertificates& TestCertificates::Shared() {
    static TestCertificates certs;
    return certs;
}

} // namespace servers
} // namespace sim
