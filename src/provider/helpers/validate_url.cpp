/*
 * Tests whether a string attribute parses as a URL reference, and packs that test with its wording
 * and sample values into a validator that a schema can attach to an attribute.
 */
#include "provider/helpers/validate_url.h"

#include "support/goformat.h"
#include "support/url.h"

namespace provider::helpers {

framework::ValidationResult ValidateURL(const framework::Value& value, const std::string& key) {
  framework::ValidationResult result;
  // An unknown value is decided later; a null one is Go's nil, not a string.
  if (value.is_unknown()) return result;
  // Null is not known either, so it ends here as an error, and as_string below sees only known
  // strings.
  if (!value.is_known() || value.type().kind() != framework::Type::Kind::String) {
    result.errors.push_back("expected " + support::Quote(key) + " to be a string");
    return result;
  }
  auto parsed = support::ParseUrl(value.as_string());
  if (!parsed.ok()) result.errors.push_back(parsed.error());
  return result;
}

// The extern declaration in the header gives this constant external linkage; const alone would
// keep it private to one source file.
const char kURLWords[] =
    "Must parse as a URL or a relative reference (RFC 3986), such as `https://example.com/logo.svg` or "
    "`/icon/git.svg`.";

framework::Validator URLValidator() {
  using framework::Value;
  return {.check = ValidateURL,
          .words = kURLWords,
          .accepts = {Value::String("https://example.com/logo.svg"), Value::String("/icon/git.svg")},
          .rejects = {Value::String(":logo.svg"), Value::String("https://example.com:port/"),
                      Value::String("/icon/%zz.svg")}};
}

}  // namespace provider::helpers
