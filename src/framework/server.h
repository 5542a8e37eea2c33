// The framework's implementation of the serving layer's Provider service.
#pragma once

#include <memory>

#include "framework/resource.h"
#include "plugin/provider_service.h"

namespace framework {

std::unique_ptr<plugin::ProviderService> NewProviderService(Provider provider);

}  // namespace framework
