# SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
# Settings, initializer, saved-rows cache, photo download and the remote saver.
list(APPEND LOCALDB_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tarnlocaldatabasemanagersettings.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tarnlocaldatabasemanagersettings.h
    ${CMAKE_CURRENT_LIST_DIR}/tarnlocaldatabaseinitializer.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tarnlocaldatabaseinitializer.h
    ${CMAKE_CURRENT_LIST_DIR}/tarnlocalsavedcache.cpp ${CMAKE_CURRENT_LIST_DIR}/tarnlocalsavedcache.h
    ${CMAKE_CURRENT_LIST_DIR}/tarnremotephotorunnable.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tarnremotephotorunnable.h
    ${CMAKE_CURRENT_LIST_DIR}/tarnremotesourcephotorunnable.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tarnremotesourcephotorunnable.h
    ${CMAKE_CURRENT_LIST_DIR}/tarnremotedatasaver.cpp ${CMAKE_CURRENT_LIST_DIR}/tarnremotedatasaver.h)
