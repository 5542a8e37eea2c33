/*
 * Checks that HasError passes over warnings but finds an error behind one, and that Append adds to
 * the end with the fields of both entries intact.
 */
#include "framework/diagnostics.h"

#include <gtest/gtest.h>

namespace framework {
namespace {

TEST(DiagnosticsTest, SeverityAndAppend) {
  Diagnostics diags;
  EXPECT_FALSE(HasError(diags));
  diags.push_back(WarningDiagnostic("careful", "detail", AttributePath::Root("x")));
  EXPECT_FALSE(HasError(diags));
  Diagnostics more = {ErrorDiagnostic("broken")};
  Append(diags, more);
  // Fatal on a mismatch, because the checks below index both entries.
  ASSERT_EQ(diags.size(), 2u);
  EXPECT_TRUE(HasError(diags));
  EXPECT_EQ(diags[0].severity, Severity::Warning);
  EXPECT_EQ(diags[0].summary, "careful");
  EXPECT_EQ(diags[0].detail, "detail");
  EXPECT_EQ(diags[0].path.DottedKey(), "x");
  EXPECT_EQ(diags[1].severity, Severity::Error);
  EXPECT_EQ(diags[1].summary, "broken");
  EXPECT_TRUE(diags[1].detail.empty());
  EXPECT_TRUE(diags[1].path.empty());
}

}  // namespace
}  // namespace framework
