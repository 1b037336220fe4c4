/*
 * Tests that a default SecureDate is day 1, month 1, year 1, and that the given numbers are kept
 * and copied unchanged even when they lie outside calendar ranges.
 */
#include "Util/Date/SecureDate.h"

#include <gtest/gtest.h>

TEST(SecureDate, DefaultIsFirstOfJanuaryYearOne) {
    Util::Date::SecureDate d;
    EXPECT_EQ(d.GetDay(), 1);
    EXPECT_EQ(d.GetMonth(), 1);
    EXPECT_EQ(d.GetYear(), 1);
}

TEST(SecureDate, KeepsNumbersAsGiven) {
    Util::Date::SecureDate d(99, 99, 9999);
    Util::Date::SecureDate copy = d;
    EXPECT_EQ(copy.GetDay(), 99);
    EXPECT_EQ(copy.GetMonth(), 99);
    EXPECT_EQ(copy.GetYear(), 9999);
}
