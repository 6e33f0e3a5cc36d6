// The values torvane-cli's request collects from a device's reports.
#include <gtest/gtest.h>

#include "operations/workflow/KeyCollector.h"

namespace {

// CKeyCollector keeps the wanted keys in first-seen order without duplicates. OnReport takes lines
// only from its own MAC, matched whatever the colons or letter case; it skips lines without '='
// and keys it does not want, splits each line at the first '=' and trims spaces from the value, so
// " a=b " gives "a=b".
TEST(KeyCollectorTest, TakesTheWantedKeysFromTheDevicesReportsOnly) {
    CKeyCollector c("02:5a:00:00:00:01", {"Config.A", "Config.B", "Config.A", "Config.C"});
    EXPECT_EQ(c.Keys(), (std::vector<std::string>{"Config.A", "Config.B", "Config.C"}));
    EXPECT_EQ(c.Missing(), c.Keys());

    c.OnReport("025A00000002", "10.0.0.2", 8500, {"Config.A=other device"});
    c.OnReport("025A00000001", "10.0.0.1", 8500, {"Config.B", "Config.X=1", "Config.A= a=b "});
    EXPECT_FALSE(c.Complete());
    EXPECT_EQ(c.Values(), (std::map<std::string, std::string>{{"Config.A", "a=b"}}));
    EXPECT_EQ(c.Missing(), (std::vector<std::string>{"Config.B", "Config.C"}));

    // A later report overrides, an empty value counts as reported.
    c.OnReport("025a00000001", "10.0.0.1", 8500, {"Config.A=2", "Config.B=", "Config.C=3"});
    EXPECT_TRUE(c.Complete());
    EXPECT_EQ(c.Values(), (std::map<std::string, std::string>{{"Config.A", "2"}, {"Config.B", ""}, {"Config.C", "3"}}));
    EXPECT_TRUE(c.Missing().empty());
}

}  // namespace
