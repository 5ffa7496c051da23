/*
 * Writes small resolver files into a temporary folder and checks which server addresses
 * ResolverConfig::nameservers() takes from them, and that a configuration it cannot read gives
 * none.
 */
#include "platform/ResolverConfig.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

using namespace Orvane;
using orvane::testsupport::TempDir;

namespace {

TEST(ResolverConfigTest, TakesTheAddressesOfNameserverLines)
{
    // Results are sets, so order and repeats do not matter. The binary row gives its length of 25
    // because the text starts with a zero byte, at which a string built from the bare literal
    // would end as empty.
    const struct {
        const char* name;
        std::string text;
        std::set<std::string> servers;
    } rows[] = {
        {"plain", "nameserver 10.0.0.1\nnameserver 2001:db8::53\n", {"10.0.0.1", "2001:db8::53"}},
        {"comments, options and blanks",
         "# nameserver 10.9.9.9\n; nameserver 10.8.8.8\nsearch example.org\noptions ndots:2\n"
         "  nameserver\t10.0.0.2   # trailing\n\n",
         {"10.0.0.2"}},
        {"last line without an end", "nameserver 10.0.0.3", {"10.0.0.3"}},
        {"repeated", "nameserver 10.0.0.1\nnameserver 10.0.0.1\n", {"10.0.0.1"}},
        {"not addresses", "nameserver dns.example.org\nnameserver 10.0.0.300\nnameserver\nnameservers 10.0.0.4\n", {}},
        {"scoped link-local left out", "nameserver fe80::1%eth0\nnameserver 10.0.0.5\n", {"10.0.0.5"}},
        {"empty", "", {}},
        {"binary", std::string("\0\xff\xfe nameserver\0 10.0.0.1\n", 25), {}},
    };
    TempDir dir("resolver");
    for (const auto& row : rows)
        EXPECT_EQ(ResolverConfig::nameservers(dir.write(std::string(row.name) + ".conf", row.text)),
                  row.servers)
            << row.name;
}

TEST(ResolverConfigTest, AnUnreadableConfigurationGivesNoServers)
{
    TempDir dir("resolver");
    EXPECT_TRUE(ResolverConfig::nameservers(dir.path() + "/missing.conf").empty());
    // Opening a folder for reading can succeed on Linux, with the failure coming only at the first
    // read.
    EXPECT_TRUE(ResolverConfig::nameservers(dir.path()).empty()); // a folder
    EXPECT_TRUE(ResolverConfig::nameservers("").empty());
}

} // namespace
