// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "tarnclientfindersource.h"

TarnClientFinderSource::~TarnClientFinderSource() = default;
