// Process-wide settings of the libraries under the serving layer, made once
// before any of them starts.
#pragma once

namespace plugin {

// Call first thing when serving starts, before gRPC or OpenSSL do anything
// and before other threads exist.
void PrepareProcess();

// libssl's part of the same: call on the thread that starts gRPC, before
// gRPC or anything else uses libssl.
void PrepareTls();

}  // namespace plugin
