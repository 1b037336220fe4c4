#pragma once
// The operating-system facts that the program logs at start-up and sends in its
// reports: the system's name, its version and the processor architecture. They
// never fail: a fact that cannot be read gives an empty text or a fixed marker.
#include <string>

// The kernel's name as uname reports it ("Linux").
std::string GetOSName();
// The distribution's PRETTY_NAME from os-release (e.g. "Debian GNU/Linux 12
// (bookworm)"), else the kernel release, else "INVALID OS VERSION".
std::string GetOSVersion();
// "64-bit", "32-bit" or "Unknown Processor Architecture".
std::string GetProcessorArchitecture();

namespace platform {

// The pieces of the above, kept apart from the system calls for tests.

// PRETTY_NAME of an os-release text, unquoted; empty when absent.
std::string OsReleasePrettyName(const std::string& osReleaseText);
// Version text from an os-release text and a kernel release (either may be empty).
std::string OSVersionFrom(const std::string& osReleaseText, const std::string& kernelRelease);
// Architecture text of a uname machine name ("x86_64" -> "64-bit", "i686" -> "32-bit").
std::string ArchitectureFromMachine(const std::string& machine);

} // namespace platform
