// SPDX-License-Identifier: MIT
// The hook an exception that leaves an event handler goes through.
#include "platform/ui/Events.h"

void (*ApplicationHandleException)(const std::exception& E) = nullptr;
