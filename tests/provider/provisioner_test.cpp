/*
 * Reads the provisioner data source on the machine running the test and compares its os and arch
 * with what uname reports, translated to Go's names. Two reads are made so that their ids can be
 * compared.
 */
#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <map>
#include <string>

#include "framework/value.h"
#include "provider/context_test_support.h"
#include "provider/definitions.h"

namespace provider {
namespace {

using framework::Value;
using testing_support::runRead;

// The host that runs the tests is the one the program was built for; uname
// tells it independently of the compiler's macros.
TEST(ProvisionerRead, ReportsTheHostAsGoNamesIt) {
  struct utsname host {};
  ASSERT_EQ(uname(&host), 0);
  const std::map<std::string, std::string> os_names = {
      {"Linux", "linux"}, {"Darwin", "darwin"}, {"FreeBSD", "freebsd"}};
  // Several spellings share one Go name: aarch64 and arm64 both become "arm64".
  const std::map<std::string, std::string> arch_names = {
      {"x86_64", "amd64"}, {"amd64", "amd64"}, {"aarch64", "arm64"}, {"arm64", "arm64"},
      {"i686", "386"},     {"i386", "386"},    {"armv7l", "arm"},    {"armv6l", "arm"}};
  // These assertions must come before the at() calls below, which throw on a missing key; a host
  // not listed stops here with its name shown.
  ASSERT_TRUE(os_names.count(host.sysname)) << host.sysname;
  ASSERT_TRUE(arch_names.count(host.machine)) << host.machine;

  const auto first = runRead(provisionerDataSource(), framework::Meta());
  const auto second = runRead(provisionerDataSource(), framework::Meta());
  EXPECT_TRUE(first.diagnostics.empty());
  EXPECT_EQ(framework::Lookup(first.values, "os"), Value::String(os_names.at(host.sysname)));
  EXPECT_EQ(framework::Lookup(first.values, "arch"), Value::String(arch_names.at(host.machine)));
  EXPECT_TRUE(testing_support::isCanonicalUuid(first.id)) << first.id;
  // The id is made anew on each read, not derived from the host.
  EXPECT_NE(first.id, second.id);
}

}  // namespace
}  // namespace provider
