#pragma once

#include "platform/ByteSink.h"

namespace FlightLog {

// The report, the page and the tables are written into a sink; where the
// bytes go is the caller's business.
using Platform::ByteSink;

}  // namespace FlightLog
