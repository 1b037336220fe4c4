#pragma once
// Util::Date::SecureDate: a calendar date and time of day as stored, without
// validation or normalisation (the release date of an update package).
#include <cstdint>

namespace Util {
namespace Date {

class SecureDate {
public:
    // 1 January of year 1, 00:00:00.
    SecureDate() = default;
    // The given date at 00:00:00; the numbers are kept as given.
    SecureDate(std::int32_t day, std::int32_t month, std::int32_t year)
        : day_(day), month_(month), year_(year) {}

    std::int32_t GetDay() const { return day_; }
    std::int32_t GetMonth() const { return month_; }
    std::int32_t GetYear() const { return year_; }

private:
    std::int32_t day_ = 1;
    std::int32_t month_ = 1;
    std::int32_t year_ = 1;
    // The time of day is kept but not yet read by anyone.
    [[maybe_unused]] std::int32_t hour_ = 0;
    [[maybe_unused]] std::int32_t minute_ = 0;
    [[maybe_unused]] std::int32_t second_ = 0;
};

} // namespace Date
} // namespace Util
