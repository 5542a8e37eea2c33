// The Quern provider definition.
#pragma once

#include <string>

#include "framework/resource.h"
#include "support/url.h"

namespace provider {

// The configured value handed to every function.
struct config {
  support::Url URL;
};

// Builds the provider definition: schema, configure function and registry.
framework::Provider New();

// A create that sets nothing but a random identifier, for resources that
// only declare facts.
framework::Diagnostics createRandomIdentifier(framework::ResourceData& data, const framework::Meta& meta);

// One error diagnostic whose summary is the error's text.
framework::Diagnostics errorAsDiagnostics(const std::string& error);

// The configured value as a `config`, or the failure "config was unexpected type %q".
support::Result<const config*> configFrom(const framework::Meta& meta);

}  // namespace provider
