// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <functional>

// Runs the event loop (sleeping between events, unlike a processEvents loop, so that twenty
// sites' worth of benchmark does not spin a core) until done() or the time-out; done() is
// asked every few milliseconds. Whether done() holds at the end.
bool waitForEvents(const std::function<bool()> &done, int timeoutMs);
