/*
 * Tests the OS facts: mapping a machine name to a word size, and taking the version from
 * os-release PRETTY_NAME, else the kernel release, else a marker. The last test checks the live
 * queries on the running system.
 */
#include "platform/OSFacts.h"

#include <gtest/gtest.h>

namespace {

TEST(OSFacts, ArchitectureNames) {
    EXPECT_EQ(platform::ArchitectureFromMachine("x86_64"), "64-bit");
    EXPECT_EQ(platform::ArchitectureFromMachine("i686"), "32-bit");
    EXPECT_EQ(platform::ArchitectureFromMachine("i386"), "32-bit");
    // Matching is exact and case-sensitive, so "X86_64" and an empty name are unknown.
    for (const char* other : {"aarch64", "X86_64", "sparc", ""})
        EXPECT_EQ(platform::ArchitectureFromMachine(other), "Unknown Processor Architecture") << other;
}

TEST(OSFacts, VersionFromOsReleaseElseKernelElseMarker) {
    const std::string debian = "NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nID=debian\n";
    EXPECT_EQ(platform::OSVersionFrom(debian, "6.1.0"), "Debian GNU/Linux 12 (bookworm)");
    EXPECT_EQ(platform::OSVersionFrom("PRETTY_NAME='Plain'\n", ""), "Plain");
    EXPECT_EQ(platform::OSVersionFrom("PRETTY_NAME=Bare\n", ""), "Bare");
    // Escaped quotes are unescaped, and the control byte \x01 is dropped from the value.
    EXPECT_EQ(platform::OSVersionFrom("PRETTY_NAME=\"A \\\"q\\\"\x01\"\n", ""), "A \"q\"");
    // Without PRETTY_NAME the kernel release is used. With both empty the marker is returned.
    EXPECT_EQ(platform::OSVersionFrom("ID=x\n", "6.1.0-13-amd64"), "6.1.0-13-amd64");
    EXPECT_EQ(platform::OSVersionFrom("", ""), "INVALID OS VERSION");
}

TEST(OSFacts, TheRunningSystemAnswers) {
    EXPECT_EQ(GetOSName(), "Linux");
    EXPECT_FALSE(GetOSVersion().empty());
    EXPECT_FALSE(GetProcessorArchitecture().empty());
}

} // namespace
