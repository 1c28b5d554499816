// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "isupremadeviceimplementation.h"

// Anchors the interface's destructor and its generated meta-object code in one translation unit.
ISupremaDeviceImplementation::~ISupremaDeviceImplementation() = default;

#include "moc_isupremadeviceimplementation.cpp"
