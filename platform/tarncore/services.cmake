# SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
# Worker-thread bases, the central change listener and the settings objects (SETTINGS.md).
list(APPEND TARNCORE_SOURCES
    taskthread.cpp taskthread.h
    cancellablethread.cpp cancellablethread.h
    sqltaskthread.cpp sqltaskthread.h
    tarnpgsqlnotifier.cpp tarnpgsqlnotifier.h
    tarnsettingskeys.h
    tarnsettingsjson.cpp tarnsettingsjson.h
    tarnglobalsettings.h
    tarnprocesssingleton.h
    tarnclientfindsettings.cpp tarnclientfindsettings.h
    tarntemplatefindsettings.cpp tarntemplatefindsettings.h
    tarnlocaldatabasesettings.cpp tarnlocaldatabasesettings.h
    tarncheckpointcontrollersettings.cpp tarncheckpointcontrollersettings.h
    tarncameragrabbingsettings.cpp tarncameragrabbingsettings.h
    tarnapisettings.cpp tarnapisettings.h
    tarndecisionservicesettings.cpp tarndecisionservicesettings.h)
