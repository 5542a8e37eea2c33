#include "framework/service.h"

#include <malloc.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <utility>

#include "framework/lifecycle.h"
#include "framework/protocol_schema.h"
#include "framework/wire.h"
#include "support/goformat.h"

namespace framework {

namespace {

std::atomic<unsigned> trims_requested{0};
std::atomic<bool> trimming{false};

// Trims twice after the last large call: once its answer is likely sent,
// and once more for a slow reader. Runs while calls keep asking.
void TrimAfterCalls() {
  for (;;) {
    unsigned seen = trims_requested.load();
    for (auto wait : {std::chrono::milliseconds(250), std::chrono::milliseconds(1000)}) {
      std::this_thread::sleep_for(wait);
      malloc_trim(0);
    }
    if (trims_requested.load() != seen) continue;
    trimming = false;
    // A call that asked just now, and saw this thread still running, is
    // served by this thread unless it started another.
    if (trims_requested.load() == seen || trimming.exchange(true)) return;
  }
}

}  // namespace

ReturnsMemory::~ReturnsMemory() {
  if (!large_) return;
  // Trimmed away from the call, which it would hold up by tens of
  // milliseconds, and after its answer was sent: the buffers that carry a
  // large answer are freed only then.
  trims_requested.fetch_add(1);
  if (!trimming.exchange(true)) std::thread(TrimAfterCalls).detach();
}

namespace {

ServedType Served(const Schema& schema) {
  ServedType t;
  t.block = WithId(schema.block);
  t.type = ImpliedType(t.block);
  return t;
}

}  // namespace

Service::Service(Provider provider) : provider_(std::move(provider)) {
  provider_type_ = ImpliedType(provider_.schema.block);
  schema_.provider = ToProtocolSchema(provider_.schema, false);
  schema_.server_capabilities = Capabilities();
  for (const auto& [name, r] : provider_.resources) {
    ServedType& t = resources_.emplace(name, Served(r.schema)).first->second;
    t.resource = &r;
    schema_.resource_schemas.emplace(name, ToProtocolSchema(r.schema, true));
  }
  for (const auto& [name, d] : provider_.data_sources) {
    ServedType& t = data_sources_.emplace(name, Served(d.schema)).first->second;
    t.data_source = &d;
    schema_.data_source_schemas.emplace(name, ToProtocolSchema(d.schema, true));
  }
}

const ServedType* Service::FindResource(const std::string& name, Diagnostics& diags) const {
  auto it = resources_.find(name);
  if (it != resources_.end()) return &it->second;
  diags.push_back(ErrorDiagnostic("Unknown resource type",
                                  "The provider has no resource type " + support::Quote(name) + "."));
  return nullptr;
}

const ServedType* Service::FindDataSource(const std::string& name, Diagnostics& diags) const {
  auto it = data_sources_.find(name);
  if (it != data_sources_.end()) return &it->second;
  diags.push_back(ErrorDiagnostic("Unknown data source type",
                                  "The provider has no data source type " + support::Quote(name) + "."));
  return nullptr;
}

std::shared_ptr<const Meta> Service::CurrentMeta() const {
  std::lock_guard<std::mutex> lock(meta_mutex_);
  return meta_;
}

}  // namespace framework
