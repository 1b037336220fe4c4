#pragma once
// A program started in a test checks its update channel first; without one it would
// warn that it works offline. This serves the channel on a local https server.
#include "Util/ProductData.h"
#include "platform/http/TlsTrust.h"
#include "sim/servers/StaticUpdateServer.h"
#include "sim/servers/TestCertificates.h"
#include "sim/servers/UpdateTree.h"
#include "tests/support/TempDir.h"

#include <memory>
#include <string>

namespace kxtest {

// The program update channel, the firmware of the simulated Kestrix and the release
// notes on a local https server; by default it offers the running versions of both, so
// no update is offered and a connected device is found up to date.
struct ProgramChannel {
    // The simulator's "v3" device (the tree's default), its firmware, and no revision to
    // verify.
    static sim::servers::UpdateTreeLayout DeviceLayout() {
        sim::servers::UpdateTreeLayout layout;
        layout.releases[0].revisionFolders = 0;
        return layout;
    }

    explicit ProgramChannel(const sim::servers::UpdateTreeLayout& layout = DeviceLayout()) {
        sim::servers::WriteUpdateTree(tree.str(), layout);
        server = std::make_unique<sim::servers::StaticUpdateServer>(tree.str(), sim::servers::Scheme::Https);
        host = "127.0.0.1:" + std::to_string(server->port());
        platform::http::SetTestCaFile(CaFile());
        product::SetOverride("StaticDownloadHost", host);
        product::SetOverride("ReleaseNotesHost", host);
        product::SetOverride("StaticUpdateHost", host);
        product::SetOverride("WebApiHost", host);
    }
    // For a program started as its own process: its settings' "[Product]" group, and
    // the test CA it must trust (KX_TEST_CA_FILE).
    std::string ProductSettings() const {
        return "[Product]\nStaticDownloadHost=" + host + "\nReleaseNotesHost=" + host + "\nStaticUpdateHost=" + host +
               "\nWebApiHost=" + host + "\n";
    }
    static std::string CaFile() { return sim::servers::TestCertificates::Shared().trusted().caFile; }

    std::string host;
    TempDir tree;
    std::unique_ptr<sim::servers::StaticUpdateServer> server;
};

} // namespace kxtest
