// Process-wide settings of the libraries under the serving layer, made once
// before any of them starts.
#pragma once

namespace plugin {

// Call first thing when serving starts, before gRPC or OpenSSL do anything
// and before other threads exist.
void PrepareProcess();

}  // namespace plugin
