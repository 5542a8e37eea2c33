#pragma once

namespace profiling {
void StartEndpoint();
}
