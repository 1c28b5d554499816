// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "tarn.h"
