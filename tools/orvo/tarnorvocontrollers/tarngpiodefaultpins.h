// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

// The board's built-in pin assignment of GPIO devices 0 to 3, in the gpio tool's numbering.
struct TarnGpioDefaultPins
{
    int relay;
    int sensor;
    int lock;
    int ledRed;
    int ledGreen;
    int beeper;
};

// The pins of a device number; null for a number outside 0 to 3.
inline const TarnGpioDefaultPins *tarnGpioDefaultPins(int deviceNumber)
{
    static const TarnGpioDefaultPins table[] = {
        {20, 19, 25, 9, 7, 5},
        {13, 15, 12, 11, 10, 8},
        {4, 6, 2, 26, 16, 14},
        {3, 1, 0, 23, 22, 21},
    };
    if (deviceNumber < 0 || deviceNumber > 3)
        return nullptr;
    return &table[deviceNumber];
}
