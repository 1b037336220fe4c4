#pragma once
// Text constants shared by every part of the program. Each is defined once for the
// whole program and is ready before any static object of a file that includes this
// header is built.
#include "Util/ProductData.h"

#include <array>
#include <cstddef>
#include <string>
#include <type_traits>

// File-name extensions, with the dot, lower case.
inline const std::string MAP_FILE_EXTENSION = ".ptm";       // map file
inline const std::string MAP_PACK_FILE_EXTENSION = ".ptp";  // map pack (tar of map files)
inline const std::string CONFIG_FILE_EXTENSION = ".cfg";    // datalog preset

// Language of a device whose settings name none.
inline const std::string DEFAULT_LANGUAGE = "en";

// Space, form feed, line feed, carriage return, horizontal tab, vertical tab: the
// set that isspace accepts in the classic locale.
inline const std::string TRIM_WHITESPACE = " \f\n\r\t\v";

// Folder names.
inline const std::string DUMPS_FOLDER_NAME = "dumps";
inline const std::string LOGS_FOLDER_NAME = "logs";
inline const std::string MAPS_FOLDER_NAME = "maps";

// The 21 three-letter vehicle platform codes. The values are the maker's product
// data and live with the rest of it; readers pick the codes they need by index.
constexpr std::size_t PLATFORM_CODE_COUNT = 21;

namespace shared_constants_detail {
inline std::array<std::string, PLATFORM_CODE_COUNT> MakePlatformCodes() {
    std::array<std::string, PLATFORM_CODE_COUNT> codes;
    const auto& source = product::PlatformCodes();
    static_assert(std::tuple_size<std::decay_t<decltype(source)>>::value == PLATFORM_CODE_COUNT,
                  "product data must hold 21 platform codes");
    for (std::size_t i = 0; i < PLATFORM_CODE_COUNT; ++i)
        codes[i] = source[i];
    return codes;
}
} // namespace shared_constants_detail

inline const std::array<std::string, PLATFORM_CODE_COUNT> PLATFORM_CODES =
    shared_constants_detail::MakePlatformCodes();
