// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <QtGlobal>

#include <memory>

class TarnCheckPointDevice;

// A device command of the passage controller, queued by any thread and run in the
// controller's thread at the next check.
struct TarnCheckPointCommand
{
    enum CommandType : qint32 {
        NoCommand = 0,
        CloseCommand = 1,
        OpenCommand = 2,
        ForbidCommand = 3,
    };

    std::shared_ptr<TarnCheckPointDevice> checkPointDevice;
    CommandType commandType = NoCommand;
};
