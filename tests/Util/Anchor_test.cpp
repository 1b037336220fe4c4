/*
 * Confirms the test binary links the library: its anchor returns zero.
 */
#include <gtest/gtest.h>
namespace util { int LibraryAnchor(); }
TEST(Skeleton, Links) { EXPECT_EQ(util::LibraryAnchor(), 0); }
