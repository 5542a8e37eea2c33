/*
 * Fills a script template read from the environment and stores the result on the record as
 * init_script. updateInitScript gathers its inputs in a fixed order, first the configuration, then
 * auth, os and arch, then the access URL, and returns at the first failure. The attribute is
 * therefore written only after each of those steps has succeeded. os and arch choose the template,
 * while auth and the access URL are put into its text.
 */
#include "provider/agent_init_script.h"

#include <string_view>

#include "provider/helpers/env.h"
#include "provider/provider.h"
#include "support/goformat.h"
#include "support/url.h"

namespace provider {
namespace {

// Left to right, non-overlapping; the inserted text is not scanned again.
std::string replaceAll(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  size_t start = 0;
  // Resuming at `at + from.size()` skips the whole match: with from "aa", the text "aaa" gives one
  // replacement and a leftover "a". `from` must not be empty, because find would then match at
  // `start` each time and the loop would not advance.
  for (size_t at; (at = text.find(from, start)) != std::string_view::npos; start = at + from.size()) {
    out.append(text, start, at - start);
    out.append(to);
  }
  out.append(text.substr(start));
  return out;
}

// A null string reads as empty, as the stored zero value of a string does.
support::Result<std::string> stringAttribute(const framework::ResourceData& data, std::string_view name) {
  framework::Value v = data.Get(name);
  // The type is tested before is_known, so a null of another type is still an error rather than an
  // empty string.
  if (v.type().kind() != framework::Type::Kind::String) {
    return support::Result<std::string>::Error(std::string(name) + " was unexpected type " +
                                               support::Quote(framework::GoTypeName(v)));
  }
  return v.is_known() ? std::string(v.as_string()) : std::string();
}

}  // namespace

framework::Diagnostics updateInitScript(framework::ResourceData& data, const framework::Meta& meta) {
  auto cfg = configFrom(meta);
  if (!cfg.ok()) return errorAsDiagnostics(cfg.error());

  auto auth = stringAttribute(data, "auth");
  if (!auth.ok()) return errorAsDiagnostics(auth.error());
  auto os = stringAttribute(data, "os");
  if (!os.ok()) return errorAsDiagnostics(os.error());
  auto arch = stringAttribute(data, "arch");
  if (!arch.ok()) return errorAsDiagnostics(arch.error());

  auto root = support::ParseUrl("/");
  if (!root.ok()) return errorAsDiagnostics("parse access url: " + root.error());
  // Resolving "/" against the configured URL keeps its scheme and host but replaces its path with
  // the root.
  const std::string access_url = support::ResolveReference(cfg.value()->URL, root.value()).String();

  // An unset template gives the empty script.
  const std::string tmpl = helpers::OptionalEnv("QUERN_AGENT_SCRIPT_" + os.value() + "_" + arch.value());
  // The inner call runs first, so the outer one also scans the inserted access URL, whereas
  // placeholders inside the auth value stay as they are.
  std::string script =
      replaceAll(replaceAll(tmpl, "${ACCESS_URL}", access_url), "${AUTH_TYPE}", auth.value());

  if (auto failure = data.Set("init_script", framework::Value::String(std::move(script)))) {
    return errorAsDiagnostics(*failure);
  }
  return {};
}

}  // namespace provider
