// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "osdp.h"

#ifdef __cplusplus
extern "C" {
#endif

// Compiled as C: proves that osdp.h is usable from C and fills an OUT command the way a C
// caller would.
struct osdp_cmd osdpHeaderCheckOutputCommand(uint8_t output, uint8_t code, uint16_t timer);

#ifdef __cplusplus
}
#endif
