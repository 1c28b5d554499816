# SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
# The local database manager: parts wired together, start-up, run-time events.
list(APPEND LOCALDB_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tarnlocaldatabasemanager.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tarnlocaldatabasemanager.h
    ${CMAKE_CURRENT_LIST_DIR}/tarnlocaldatabasemanager_p.h
    ${CMAKE_CURRENT_LIST_DIR}/tarnlocaldatabasemanagerevents.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tarnlocaldatabasemanagerprivate.cpp)
