# SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
# The contract between the passage controller and the device controllers.
list(APPEND TARNCORE_SOURCES
    controllerstateresult.h
    tarnautonomousdaysschedule.h tarnautonomousschedule.h
    tarnautonomoususergroup.h tarnautonomoususer.h
    tarnautonomouscontrollerevent.cpp tarnautonomouscontrollerevent.h
    tarnabstractautonomouscontroller.cpp tarnabstractautonomouscontroller.h
    tarnabstractcheckpointcontroller.cpp tarnabstractcheckpointcontroller.h
    itarncheckpointcontrollerplugin.cpp itarncheckpointcontrollerplugin.h)
