# SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
# Local data saver and its after-save statements.
list(APPEND LOCALDB_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tarnlocaldatasaver.cpp ${CMAKE_CURRENT_LIST_DIR}/tarnlocaldatasaver.h
    ${CMAKE_CURRENT_LIST_DIR}/tarnlocaldatasaveraftersave.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tarnlocalcentralload.cpp ${CMAKE_CURRENT_LIST_DIR}/tarnlocalcentralload.h
    ${CMAKE_CURRENT_LIST_DIR}/tarnlocaldatasaverparking.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tarnlocaldatasaverrefused.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tarnlocaldatasaverqueue.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tarnlocaldatasaverownlist.cpp
    ${CMAKE_CURRENT_LIST_DIR}/localsqlitestatement.cpp ${CMAKE_CURRENT_LIST_DIR}/localsqlitestatement.h
    ${CMAKE_CURRENT_LIST_DIR}/tarnlocalsavequeuefile.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tarnlocalsavequeuefile.h)
# Nightly maintenance.
list(APPEND LOCALDB_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tarnlocaldatabasemaintainer.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tarnlocaldatabasemaintainer.h)
