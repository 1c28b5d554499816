// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "osdplogger.h"

#include <cstdio>
#include <mutex>

namespace {

// Keeps one process-wide logger configuration and routes each message to a single destination.
// Every OsdpLogger method works on the object from state() and holds its mutex while touching it.
// write picks the callback first, then puts, then stderr; it does not filter by level, which is
// left to isEnabled.
struct LoggerState
{
    std::mutex mutex; // guards every member
    std::string name = "osdp";
    int level = OSDP_LOG_WARNING;
    osdp_log_puts_fn_t puts = nullptr;
    osdp_log_callback_fn_t callback = nullptr;
};

LoggerState &state()
{
    // Built on first use, so logging also works from static initialisers in other translation
    // units.
    static LoggerState s;
    return s;
}

const char *levelName(int level)
{
    static const char *const names[] = {"EMERG", "ALERT",  "CRIT", "ERROR",
                                        "WARN",  "NOTICE", "INFO", "DEBUG"};
    // The range check keeps an odd level, such as -1, from indexing outside names; it prints as
    // "?".
    return level >= 0 && level < OSDP_LOG_MAX_LEVEL ? names[level] : "?";
}

} // namespace

void OsdpLogger::configure(const char *name, int level, osdp_log_puts_fn_t puts)
{
    LoggerState &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.name = name ? name : "osdp";
    s.level = level;
    s.puts = puts;
}

void OsdpLogger::setCallback(osdp_log_callback_fn_t callback)
{
    LoggerState &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.callback = callback;
}

bool OsdpLogger::isEnabled(int level)
{
    LoggerState &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Lower numbers are more severe: with the level at 4, levels 0 to 4 pass and 5 is dropped.
    return level <= s.level;
}

void OsdpLogger::write(int level, const char *file, unsigned long line, const std::string &message)
{
    LoggerState &s = state();
    osdp_log_callback_fn_t callback = nullptr;
    osdp_log_puts_fn_t puts = nullptr;
    std::string text;
    {
        // The targets are copied under the lock and called after it is released, so a callback may
        // log or reconfigure without deadlocking on the mutex.
        std::lock_guard<std::mutex> lock(s.mutex);
        callback = s.callback;
        puts = s.puts;
        text = s.name + ": " + levelName(level) + ": " + message;
    }
    if (callback) {
        callback(level, file, line, message.c_str());
    } else if (puts) {
        puts(text.c_str());
    } else {
        std::fprintf(stderr, "%s\n", text.c_str());
    }
}
