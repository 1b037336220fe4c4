// Prints the vendor display table's key of each vendor text given, followed by a tab
// and the text, so a maintainer can turn a list of vendors into table rows:
//   kx_vendor_key "Acme Tuning"   ->   9af4d705...<TAB>Acme Tuning
// Texts are taken byte for byte: no trimming, no change of letter case.
#include "maps/VendorDisplayNames.h"

#include <cstdio>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s VENDOR_TEXT...\n"
                             "Prints one line per text: its table key, a tab, the text.\n", argv[0]);
        return 2;
    }
    for (int i = 1; i < argc; ++i)
        std::cout << Maps::VendorDigestKey(argv[i]) << '\t' << argv[i] << '\n';
    return 0;
}
