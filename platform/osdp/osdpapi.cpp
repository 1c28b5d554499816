// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// The C entry points: thin wrappers around OsdpControlPanel and OsdpLogger.
#include "osdp.h"

#include "osdpcontrolpanel.h"
#include "osdplogger.h"

#include <cstring>

// Lets C callers hold an OsdpControlPanel as an osdp_t pointer: osdp_cp_setup hands one out, the
// panel overloads cast it back, and osdp_cp_teardown destroys it. Commands are only queued here;
// osdp_cp_refresh does the bus traffic. A null context is ignored or answered with -1. The logger
// settings and the card read hold belong to no context.
static OsdpControlPanel *panel(osdp_t *ctx)
{
    return static_cast<OsdpControlPanel *>(ctx);
}

static const OsdpControlPanel *panel(const osdp_t *ctx)
{
    return static_cast<const OsdpControlPanel *>(ctx);
}

extern "C" {

void osdp_logger_init(const char *name, int log_level, osdp_log_puts_fn_t puts_fn)
{
    OsdpLogger::configure(name, log_level, puts_fn);
}

void osdp_set_log_callback(osdp_log_callback_fn_t cb)
{
    OsdpLogger::setCallback(cb);
}

const char *osdp_get_version(void)
{
    return "3.1.0";
}

const char *osdp_get_source_info(void)
{
    return "tarn-osdp (control panel, plain text)";
}

osdp_t *osdp_cp_setup(int num_pd, const osdp_pd_info_t *info)
{
    // The caller takes ownership; null comes back when the count or a record is refused.
    return OsdpControlPanel::create(num_pd, info).release();
}

void osdp_cp_refresh(osdp_t *ctx)
{
    if (ctx)
        panel(ctx)->refresh();
}

int osdp_cp_finish_exchanges(osdp_t *ctx)
{
    return ctx ? panel(ctx)->finishExchanges() : -1;
}

void osdp_cp_teardown(osdp_t *ctx)
{
    // Deleting null does nothing, so a failed set-up may be torn down too.
    delete panel(ctx);
}

void osdp_cp_set_event_callback(osdp_t *ctx, cp_event_callback_t cb, void *arg)
{
    if (ctx)
        panel(ctx)->setEventCallback(cb, arg);
}

int osdp_cp_submit_command(osdp_t *ctx, int pd, const struct osdp_cmd *cmd)
{
    if (!ctx || !cmd)
        return -1;
    return panel(ctx)->submit(pd, *cmd);
}

int osdp_cp_send_command(osdp_t *ctx, int pd, const struct osdp_cmd *cmd)
{
    // 0 means queued, not yet answered by the peripheral.
    return osdp_cp_submit_command(ctx, pd, cmd);
}

int osdp_cp_flush_commands(osdp_t *ctx, int pd)
{
    return ctx ? panel(ctx)->flush(pd) : -1;
}

int osdp_cp_card_decided(osdp_t *ctx, int pd)
{
    return ctx ? panel(ctx)->cardDecided(pd) : -1;
}

int osdp_cp_next_refresh_ms(const osdp_t *ctx)
{
    return ctx ? panel(ctx)->millisecondsToNextRefresh() : -1;
}

void osdp_get_status_mask(const osdp_t *ctx, uint8_t *bitmask)
{
    if (ctx && bitmask)
        panel(ctx)->statusMask(bitmask);
}

void osdp_get_sc_status_mask(const osdp_t *ctx, uint8_t *bitmask)
{
    // The panel speaks plain text only, so each bit is 0; 9 peripherals clear (9 + 7) / 8 = 2
    // bytes.
    if (ctx && bitmask)
        std::memset(bitmask, 0, (static_cast<std::size_t>(panel(ctx)->peripheralCount()) + 7) / 8);
}

int osdp_cp_get_pd_id(const osdp_t *ctx, int pd, struct osdp_pd_id *id)
{
    return ctx && panel(ctx)->pdId(pd, id) ? 0 : -1;
}

int osdp_cp_get_capability(const osdp_t *ctx, int pd, struct osdp_pd_cap *cap)
{
    // The caller sets function_code in cap first; the lookup matches on it and overwrites cap only
    // when found.
    return ctx && panel(ctx)->capability(pd, cap) ? 0 : -1;
}

void osdp_cp_set_probe_backoff(osdp_t *ctx, int first_ms, int max_ms)
{
    if (ctx)
        panel(ctx)->setProbeBackoff(std::chrono::milliseconds(first_ms),
                                    std::chrono::milliseconds(max_ms));
}

void osdp_cp_set_card_read_hold_for_testing(int ms)
{
    // Applies to all panels in the process; zero or less restores the default hold.
    OsdpControlPanel::setCardReadHoldForTesting(std::chrono::milliseconds(ms));
}

} // extern "C"
