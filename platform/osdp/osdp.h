/* SPDX-License-Identifier: LicenseRef-Tarn-Proprietary */
/*
 * OSDP control panel: the C interface of libosdp 3.x that our controllers call.
 * The context is not thread-safe: one thread drives it (setup, refresh, submit, teardown).
 * Channel and event callbacks run inside osdp_cp_refresh().
 */
#pragma once

#include "osdp_export.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define OSDP_FLAG_ENFORCE_SECURE 0x00010000
#define OSDP_FLAG_INSTALL_MODE 0x00020000
#define OSDP_FLAG_IGN_UNSOLICITED 0x00040000
#define OSDP_FLAG_ENABLE_NOTIFICATION 0x00080000

/* osdp_cmd.flags: the command is queued ahead of its peripheral's queued commands without this
 * flag (behind those with it), so it leaves at the peripheral's next turn. */
#define OSDP_CMD_FLAG_AHEAD 0x00010000

#define OSDP_CMD_TEXT_MAX_LEN 32
#define OSDP_CMD_KEYSET_KEY_MAX_LEN 32
#define OSDP_CMD_MFG_MAX_DATALEN 64
#define OSDP_EVENT_CARDREAD_MAX_DATALEN 64
#define OSDP_EVENT_KEYPRESS_MAX_DATALEN 64
#define OSDP_EVENT_MFGREP_MAX_DATALEN 128
#define OSDP_STATUS_REPORT_MAX_LEN 64

typedef void osdp_t;

/* ---- Peripheral description ---- */

enum osdp_pd_cap_function_code_e {
    OSDP_PD_CAP_UNUSED,
    OSDP_PD_CAP_CONTACT_STATUS_MONITORING,
    OSDP_PD_CAP_OUTPUT_CONTROL,
    OSDP_PD_CAP_CARD_DATA_FORMAT,
    OSDP_PD_CAP_READER_LED_CONTROL,
    OSDP_PD_CAP_READER_AUDIBLE_OUTPUT,
    OSDP_PD_CAP_READER_TEXT_OUTPUT,
    OSDP_PD_CAP_TIME_KEEPING,
    OSDP_PD_CAP_CHECK_CHARACTER_SUPPORT,
    OSDP_PD_CAP_COMMUNICATION_SECURITY,
    OSDP_PD_CAP_RECEIVE_BUFFERSIZE,
    OSDP_PD_CAP_LARGEST_COMBINED_MESSAGE_SIZE,
    OSDP_PD_CAP_SMART_CARD_SUPPORT,
    OSDP_PD_CAP_READERS,
    OSDP_PD_CAP_BIOMETRICS,
    OSDP_PD_CAP_SENTINEL
};

struct osdp_pd_cap
{
    uint8_t function_code;
    uint8_t compliance_level;
    uint8_t num_items;
};

struct osdp_pd_id
{
    int version;
    int model;
    uint32_t vendor_code;
    uint32_t serial_number;
    uint32_t firmware_version;
};

/* recv: non-blocking, returns the number of bytes read (0: none).
 * send: returns len when sent, 0 for "retry later", negative on a fatal error. */
typedef int (*osdp_read_fn_t)(void *data, uint8_t *buf, int maxlen);
typedef int (*osdp_write_fn_t)(void *data, uint8_t *buf, int len);
typedef void (*osdp_flush_fn_t)(void *data);

struct osdp_channel
{
    void *data;
    int id;
    osdp_read_fn_t recv;
    osdp_write_fn_t send;
    osdp_flush_fn_t flush;
};

typedef struct
{
    const char *name;
    int baud_rate;
    int address;
    int flags;
    struct osdp_pd_id id;
    const struct osdp_pd_cap *cap;
    struct osdp_channel channel;
    const uint8_t *scbk;
} osdp_pd_info_t;

/* ---- Commands ---- */

enum osdp_cmd_output_control_code {
    OSDP_CMD_OUTPUT_CONTROL_CODE_NOP,
    OSDP_CMD_OUTPUT_CONTROL_CODE_PERMANENT_STATE_OFF_ABORT_TIMED_OP,
    OSDP_CMD_OUTPUT_CONTROL_CODE_PERMANENT_STATE_ON_ABORT_TIMED_OP,
    OSDP_CMD_OUTPUT_CONTROL_CODE_PERMANENT_STATE_OFF_ALLOW_TIMED_OP,
    OSDP_CMD_OUTPUT_CONTROL_CODE_PERMANENT_STATE_ON_ALLOW_TIMED_OP,
    OSDP_CMD_OUTPUT_CONTROL_CODE_TEMP_STATE_ON_RESUME_PERM_STATE,
    OSDP_CMD_OUTPUT_CONTROL_CODE_TEMP_STATE_OFF_RESUME_PERM_STATE
};

struct osdp_cmd_output
{
    uint8_t output_no;
    uint8_t control_code;
    uint16_t timer_count; /* units of 100 ms */
};

enum osdp_led_color_e {
    OSDP_LED_COLOR_NONE,
    OSDP_LED_COLOR_RED,
    OSDP_LED_COLOR_GREEN,
    OSDP_LED_COLOR_AMBER,
    OSDP_LED_COLOR_BLUE,
    OSDP_LED_COLOR_MAGENTA,
    OSDP_LED_COLOR_CYAN,
    OSDP_LED_COLOR_WHITE,
    OSDP_LED_COLOR_SENTINEL
};

struct osdp_cmd_led_params
{
    uint8_t control_code;
    uint8_t on_count;
    uint8_t off_count;
    uint8_t on_color;
    uint8_t off_color;
    uint16_t timer_count; /* temporary settings only */
};

struct osdp_cmd_led
{
    uint8_t reader;
    uint8_t led_number;
    struct osdp_cmd_led_params temporary;
    struct osdp_cmd_led_params permanent;
};

struct osdp_cmd_buzzer
{
    uint8_t reader;
    uint8_t control_code;
    uint8_t on_count;
    uint8_t off_count;
    uint8_t rep_count;
};

struct osdp_cmd_text
{
    uint8_t reader;
    uint8_t control_code;
    uint8_t temp_time;
    uint8_t offset_row;
    uint8_t offset_col;
    uint8_t length;
    uint8_t data[OSDP_CMD_TEXT_MAX_LEN];
};

struct osdp_cmd_comset
{
    uint8_t address;
    uint32_t baud_rate;
};

struct osdp_cmd_keyset
{
    uint8_t type;
    uint8_t length;
    uint8_t data[OSDP_CMD_KEYSET_KEY_MAX_LEN];
};

struct osdp_cmd_mfg
{
    uint32_t vendor_code;
    uint8_t command;
    uint8_t length;
    uint8_t data[OSDP_CMD_MFG_MAX_DATALEN];
};

struct osdp_cmd_file_tx
{
    int id;
    uint32_t flags;
};

enum osdp_status_report_type {
    OSDP_STATUS_REPORT_INPUT,
    OSDP_STATUS_REPORT_OUTPUT,
    OSDP_STATUS_REPORT_LOCAL,
    OSDP_STATUS_REPORT_REMOTE
};

struct osdp_status_report
{
    enum osdp_status_report_type type;
    int nr_entries;
    uint8_t report[OSDP_STATUS_REPORT_MAX_LEN];
};

enum osdp_cmd_e {
    OSDP_CMD_OUTPUT = 1,
    OSDP_CMD_LED,
    OSDP_CMD_BUZZER,
    OSDP_CMD_TEXT,
    OSDP_CMD_KEYSET,
    OSDP_CMD_COMSET,
    OSDP_CMD_MFG,
    OSDP_CMD_FILE_TX,
    OSDP_CMD_STATUS,
    OSDP_CMD_SENTINEL
};

struct osdp_cmd
{
    enum osdp_cmd_e id;
    uint32_t flags;
    union {
        struct osdp_cmd_led led;
        struct osdp_cmd_buzzer buzzer;
        struct osdp_cmd_text text;
        struct osdp_cmd_output output;
        struct osdp_cmd_comset comset;
        struct osdp_cmd_keyset keyset;
        struct osdp_cmd_mfg mfg;
        struct osdp_cmd_file_tx file_tx;
        struct osdp_status_report status;
    };
};

/* ---- Events ---- */

enum osdp_event_cardread_format_e {
    OSDP_CARD_FMT_RAW_UNSPECIFIED,
    OSDP_CARD_FMT_RAW_WIEGAND,
    OSDP_CARD_FMT_ASCII,
    OSDP_CARD_FMT_SENTINEL
};

struct osdp_event_cardread
{
    int reader_no;
    enum osdp_event_cardread_format_e format;
    int direction;
    int length; /* bits for the raw formats, bytes for ASCII */
    uint8_t data[OSDP_EVENT_CARDREAD_MAX_DATALEN];
};

struct osdp_event_keypress
{
    int reader_no;
    int length;
    uint8_t data[OSDP_EVENT_KEYPRESS_MAX_DATALEN];
};

struct osdp_event_mfgrep
{
    uint32_t vendor_code;
    uint8_t command;
    uint8_t length;
    uint8_t data[OSDP_EVENT_MFGREP_MAX_DATALEN];
};

enum osdp_event_notification_type {
    OSDP_EVENT_NOTIFICATION_COMMAND, /* arg0: command id, arg1: 0 done, -1 failed */
    OSDP_EVENT_NOTIFICATION_SC_STATUS,
    OSDP_EVENT_NOTIFICATION_PD_STATUS /* arg0: 1 online, 0 offline */
};

struct osdp_event_notification
{
    enum osdp_event_notification_type type;
    int arg0;
    int arg1;
};

enum osdp_event_type {
    OSDP_EVENT_CARDREAD = 1,
    OSDP_EVENT_KEYPRESS,
    OSDP_EVENT_MFGREP,
    OSDP_EVENT_STATUS,
    OSDP_EVENT_NOTIFICATION,
    OSDP_EVENT_SENTINEL
};

struct osdp_event
{
    enum osdp_event_type type;
    uint32_t flags;
    union {
        struct osdp_event_keypress keypress;
        struct osdp_event_cardread cardread;
        struct osdp_event_mfgrep mfgrep;
        struct osdp_status_report status;
        struct osdp_event_notification notif;
    };
};

typedef int (*cp_event_callback_t)(void *arg, int pd, struct osdp_event *ev);

/* ---- Logging ---- */

enum osdp_log_level_e {
    OSDP_LOG_EMERG,
    OSDP_LOG_ALERT,
    OSDP_LOG_CRIT,
    OSDP_LOG_ERROR,
    OSDP_LOG_WARNING,
    OSDP_LOG_NOTICE,
    OSDP_LOG_INFO,
    OSDP_LOG_DEBUG,
    OSDP_LOG_MAX_LEVEL
};

typedef int (*osdp_log_puts_fn_t)(const char *msg);
typedef void (*osdp_log_callback_fn_t)(int log_level, const char *file, unsigned long line,
                                       const char *msg);

/* Messages above log_level are dropped; puts_fn null writes to stderr. */
OSDP_EXPORT void osdp_logger_init(const char *name, int log_level, osdp_log_puts_fn_t puts_fn);
/* A callback replaces puts_fn; null restores it. */
OSDP_EXPORT void osdp_set_log_callback(osdp_log_callback_fn_t cb);

OSDP_EXPORT const char *osdp_get_version(void);
OSDP_EXPORT const char *osdp_get_source_info(void);

/* ---- Control panel ---- */

/* Null on invalid records; a secure channel key (scbk) is refused. */
OSDP_EXPORT osdp_t *osdp_cp_setup(int num_pd, const osdp_pd_info_t *info);
OSDP_EXPORT void osdp_cp_refresh(osdp_t *ctx);
OSDP_EXPORT void osdp_cp_teardown(osdp_t *ctx);
OSDP_EXPORT void osdp_cp_set_event_callback(osdp_t *ctx, cp_event_callback_t cb, void *arg);

/* 0 when queued; -1 for an unknown peripheral, one that is offline, a full queue or an
 * unsupported command. */
OSDP_EXPORT int osdp_cp_submit_command(osdp_t *ctx, int pd, const struct osdp_cmd *cmd);
OSDP_EXPORT int osdp_cp_send_command(osdp_t *ctx, int pd, const struct osdp_cmd *cmd);
/* Drops the queued commands of a peripheral; returns how many, -1 for an unknown one. */
OSDP_EXPORT int osdp_cp_flush_commands(osdp_t *ctx, int pd);
/* The card read of a peripheral gets no passage command (refused or not handled): its bus
 * stops holding its other exchanges for it. No effect while the peripheral has a command
 * flagged OSDP_CMD_FLAG_AHEAD queued, whose answer ends the hold. 0, -1 for an unknown one. */
OSDP_EXPORT int osdp_cp_card_decided(osdp_t *ctx, int pd);
/* Milliseconds until a refresh has something to do on any channel: a POLL, a queued command,
 * a probe or a retry that falls due, or the reply deadline of the exchange in flight. 0 when
 * something is due now, -1 for a null context. Arriving bytes are not foreseen: the caller
 * also refreshes when they come. */
OSDP_EXPORT int osdp_cp_next_refresh_ms(const osdp_t *ctx);

/* For a stop: reads the replies of the exchanges already sent (their events are dispatched as
 * in a refresh) and starts nothing new. Returns how many still wait for their reply, each for
 * at most its reply time-out; -1 for a null context. */
OSDP_EXPORT int osdp_cp_finish_exchanges(osdp_t *ctx);

/* Bit i of bitmask is set while peripheral i is online; bitmask holds (num_pd + 7) / 8 bytes. */
OSDP_EXPORT void osdp_get_status_mask(const osdp_t *ctx, uint8_t *bitmask);
/* Secure channel is never active: all bits cleared. */
OSDP_EXPORT void osdp_get_sc_status_mask(const osdp_t *ctx, uint8_t *bitmask);
OSDP_EXPORT int osdp_cp_get_pd_id(const osdp_t *ctx, int pd, struct osdp_pd_id *id);
/* Fills cap for cap->function_code; -1 when the peripheral did not report it. */
OSDP_EXPORT int osdp_cp_get_capability(const osdp_t *ctx, int pd, struct osdp_pd_cap *cap);

/* Probe back-off for offline peripherals: first wait, doubled after each failed probe up to
 * the maximum. Defaults 1000 ms and 30000 ms. */
OSDP_EXPORT void osdp_cp_set_probe_backoff(osdp_t *ctx, int first_ms, int max_ms);

/* Tests only: how long every bus waits for a card read's passage command before it goes on
 * with its other exchanges, from the next card read on; 0 or less restores the 50 ms. A test
 * that decides on another thread makes it long, so that its machine's load cannot end the
 * hold before the decision comes. */
OSDP_EXPORT void osdp_cp_set_card_read_hold_for_testing(int ms);

#ifdef __cplusplus
}
#endif
