# SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
# Data records of the access model (one row of an entity each) and their row conversion.
list(APPEND TARNCORE_SOURCES
    tarnrowvalues.cpp tarnrowvalues.h tarnrowcolumns.h
    tarnabstractdataobject.cpp tarnabstractdataobject.h
    tarnabstractintdataobject.cpp tarnabstractintdataobject.h
    tarndevicetype.cpp tarndevicetype.h
    tarncheckpointtype.cpp tarncheckpointtype.h
    tarncheckpointjournaleventtype.cpp tarncheckpointjournaleventtype.h
    tarnzones.cpp tarnzones.h
    tarncamera.cpp tarncamera.h
    tarnschedule.cpp tarnschedule.h
    tarnscheduledetail.cpp tarnscheduledetail.h
    tarnskudroles.cpp tarnskudroles.h
    tarnskudgroups.cpp tarnskudgroups.h
    tarnskudrules.cpp tarnskudrules.h
    tarnclientskudgroups.cpp tarnclientskudgroups.h
    tarnclientroles.cpp tarnclientroles.h
    tarntemporarycards.cpp tarntemporarycards.h
    tarncontrollers.cpp tarncontrollers.h
    tarndevices.cpp tarndevices.h
    tarncheckpoint.cpp tarncheckpoint.h
    tarncheckpointdevice.cpp tarncheckpointdevice.h
    tarnfinger.cpp tarnfinger.h
    tarncard.cpp tarncard.h
    tarnauthjournal.cpp tarnauthjournal.h
    tarnclientpermissions.cpp tarnclientpermissions.h
    tarncheckpointjournal.cpp tarncheckpointjournal.h
    tarnallowedcheckpointinfo.cpp tarnallowedcheckpointinfo.h)
