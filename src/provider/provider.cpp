/*
 * Assembles the provider from its schema, its configure step and the data sources and resources
 * that the definition lists name. The configure step turns the url setting into a config and wraps
 * it in a Meta; configFrom later takes it out again for the code that needs it. The two must agree
 * on the exact type stored, and a mismatch comes back as an error that names the type found.
 */
#include "provider/provider.h"

#include <cxxabi.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <typeinfo>

#include "provider/definitions.h"
#include "provider/helpers/env.h"
#include "support/goformat.h"
#include "support/uuid.h"

namespace provider {
namespace {

// Outside a deployment (a local plan of a template) the provider still needs
// a URL to compute access URLs and init scripts with.
constexpr char kExampleDeploymentUrl[] = "https://mydeployment.quern.com";

// An empty variable counts like an unset one and gives the example URL. A url written as "" does
// not come through here, and configure refuses it.
framework::Value defaultUrl() {
  std::string url = helpers::OptionalEnv("QUERN_AGENT_URL");
  return framework::Value::String(url.empty() ? kExampleDeploymentUrl : url);
}

// Go's %T text for what the configured value holds.
std::string goTypeName(const framework::Meta& meta) {
  if (!meta.has_value()) return "<nil>";
  const std::type_info& t = meta.type();
  if (t == typeid(std::string) || t == typeid(const char*)) return "string";
  if (t == typeid(bool)) return "bool";
  if (t == typeid(int)) return "int";
  if (t == typeid(int64_t)) return "int64";
  if (t == typeid(double)) return "float64";
  if (t == typeid(config*) || t == typeid(const config*)) return "*provider.config";
  if (t == typeid(support::Url)) return "url.URL";
  int status = 0;
  // The demangled name is allocated with malloc, hence std::free as the deleter. If demangling
  // fails, the raw type name is returned instead.
  std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(t.name(), nullptr, nullptr, &status),
                                                   std::free);
  return status == 0 && demangled ? demangled.get() : t.name();
}

std::pair<framework::Meta, framework::Diagnostics> configure(const framework::ResourceData& data) {
  auto fail = [](const std::string& message) {
    return std::pair<framework::Meta, framework::Diagnostics>{framework::Meta{}, errorAsDiagnostics(message)};
  };
  const framework::Value url = data.Get("url");
  std::string text;
  if (url.is_known()) {
    if (url.type().kind() != framework::Type::Kind::String) {
      return fail("unexpected type " + support::Quote(framework::GoTypeName(url)) + " for url");
    }
    text = url.as_string();
  }
  // An unknown url reads as the empty string, as it does for Go providers.
  if (text.empty()) return fail("QUERN_AGENT_URL must not be empty; got " + support::Quote(text));
  support::Result<support::Url> parsed = support::ParseUrl(text);
  if (!parsed.ok()) return fail(parsed.error());
  // The config is stored by value because configFrom casts to exactly that type; a pointer to one
  // would be refused there.
  return {framework::Meta(config{std::move(parsed.value())}), {}};
}

framework::Schema providerSchema() {
  return {.version = 0,
          .block = {
              .description = "Declares what a Quern workspace build provides and what it needs.",
              .attributes = {{
                  .name = "url",
                  .type = framework::Type::String(),
                  .presence = framework::Presence::Optional,
                  .description =
                      "The URL under which the Quern deployment is reached. Defaults to QUERN_AGENT_URL.",
                  .default_func = defaultUrl,
                  .validator = helpers::URLValidator(),
              }},
          }};
}

}  // namespace

framework::Provider New() {
  framework::Provider p;
  p.schema = providerSchema();
  p.configure = configure;

#define QUERN_REGISTER_DATA_SOURCE(name, make) p.data_sources[name] = make();
#define QUERN_REGISTER_RESOURCE(name, make) p.resources[name] = make();
  // Each list expands to one assignment per entry, which calls the entry's make function and files
  // the result under its name. A name listed twice would keep only the later one.
  QUERN_DATA_SOURCES(QUERN_REGISTER_DATA_SOURCE)
  QUERN_RESOURCES(QUERN_REGISTER_RESOURCE)
#undef QUERN_REGISTER_DATA_SOURCE
#undef QUERN_REGISTER_RESOURCE
  return p;
}

// Every call sets a new UUID, so the id does not stay the same from one call to the next.
framework::Diagnostics createRandomIdentifier(framework::ResourceData& data, const framework::Meta&) {
  data.SetId(support::NewUuid());
  return {};
}

framework::Diagnostics errorAsDiagnostics(const std::string& error) {
  return {framework::ErrorDiagnostic(error)};
}

// The pointer leads into the given Meta and copies nothing, so it is valid only while that Meta
// lives and keeps its value. An empty Meta, such as a failed configure returns, gives the error
// with "<nil>" as the type.
support::Result<const config*> configFrom(const framework::Meta& meta) {
  if (const config* c = std::any_cast<config>(&meta)) return c;
  return support::Result<const config*>::Error("config was unexpected type " +
                                               support::Quote(goTypeName(meta)));
}

}  // namespace provider
