// The one clock: tick counts, wall time and local time, real in the host, virtual in tests.
#pragma once
#include <cstdint>

namespace qx {
uint64_t ClockTickMs();
int64_t ClockWallMs();
}  // namespace qx
