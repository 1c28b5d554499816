// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "osdp.h"

#include <string>

// Process-wide sink for the library's messages, configured through osdp_logger_init and
// osdp_set_log_callback.
class OsdpLogger
{
public:
    static void configure(const char *name, int level, osdp_log_puts_fn_t puts);
    static void setCallback(osdp_log_callback_fn_t callback);
    static bool isEnabled(int level);
    // Does not test the level: a direct call is written out whatever isEnabled would say.
    static void write(int level, const char *file, unsigned long line, const std::string &message);
};

// Evaluates message only when the level is enabled, but level twice in that case, so pass no side
// effects. The do/while makes it one statement, usable in an if without braces.
#define OSDP_LOG(level, message)                                                                   \
    do {                                                                                           \
        if (OsdpLogger::isEnabled(level))                                                          \
            OsdpLogger::write(level, __FILE__, __LINE__, message);                                 \
    } while (false)
