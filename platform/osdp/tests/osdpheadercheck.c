/* SPDX-License-Identifier: LicenseRef-Tarn-Proprietary */
#include "osdpheadercheck.h"

#include <string.h>

/* Builds an output command on a zeroed structure, so flags and other fields not set here are zero. */
struct osdp_cmd osdpHeaderCheckOutputCommand(uint8_t output, uint8_t code, uint16_t timer)
{
    struct osdp_cmd cmd;
    memset(&cmd, 0, sizeof cmd);
    cmd.id = OSDP_CMD_OUTPUT;
    cmd.output.output_no = output;
    cmd.output.control_code = code;
    cmd.output.timer_count = timer;
    return cmd;
}
