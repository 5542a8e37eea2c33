#include <gtest/gtest.h>

#include <string>

#include "framework/value.h"
#include "provider/context_test_support.h"
#include "provider/definitions.h"

namespace provider {
namespace {

using framework::Type;
using framework::Value;
using testing_support::runRead;

TEST(WorkspaceTagsRead, RecordsTheTagsWithAFreshIdentifier) {
  for (const Value& tags :
       {Value::Map(Type::String(), {{"cluster", Value::String("eu")}, {"gpu", Value::String("true")}}),
        Value::Null(Type::Map(Type::String()))}) {
    SCOPED_TRACE(framework::GoSyntax(tags));
    const auto first = runRead(workspaceTagsDataSource(), framework::Meta(), {{"tags", tags}});
    const auto second = runRead(workspaceTagsDataSource(), framework::Meta(), {{"tags", tags}});
    EXPECT_TRUE(first.diagnostics.empty());
    EXPECT_EQ(framework::Lookup(first.values, "tags"), tags);
    EXPECT_TRUE(testing_support::isCanonicalUuid(first.id)) << first.id;
    EXPECT_NE(first.id, second.id);
  }
}

}  // namespace
}  // namespace provider
