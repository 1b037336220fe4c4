#pragma once
// Raised by the stream ciphers for a null pointer or a length they cannot take.
#include <stdexcept>
#include <string>

class argument_error : public std::invalid_argument {
public:
    explicit argument_error(const std::string& text)
        : std::invalid_argument("argument invalid\n" + text) {}
};
