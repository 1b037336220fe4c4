// The static update server is reached over https unless the user names another place.
#include "kestrix_manager/update/StaticUpdateBase.h"

#include <gtest/gtest.h>

TEST(StaticUpdateBase, DefaultIsHttpsOnTheFirmwareHost) {
    const std::string url = webupdate::DefaultStaticUpdateBaseUrl();
    EXPECT_EQ(0u, url.rfind("https://", 0)) << url;
    EXPECT_EQ("/support/kestrix/", url.substr(url.size() - 17));
}
