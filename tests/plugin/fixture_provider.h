// A small provider behind the real serving layer: enough to show that every
// call reaches the provider and its answer reaches the client unchanged.
#pragma once

#include <memory>

#include "plugin/provider_service.h"

namespace fixture {

std::unique_ptr<plugin::ProviderService> NewProvider();

}  // namespace fixture
