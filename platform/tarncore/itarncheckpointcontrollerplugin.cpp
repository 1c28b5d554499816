// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "itarncheckpointcontrollerplugin.h"

// Holds the interface's one virtual function with a body, which anchors it here.
ITarnCheckPointControllerPlugin::~ITarnCheckPointControllerPlugin() = default;
