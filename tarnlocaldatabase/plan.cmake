# SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
# Exchange plan, entity SQL templates and local change notifications.
list(APPEND LOCALDB_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/exchangeplan.qrc
    ${CMAKE_CURRENT_LIST_DIR}/localtablenaming.cpp ${CMAKE_CURRENT_LIST_DIR}/localtablenaming.h
    ${CMAKE_CURRENT_LIST_DIR}/localindexinfo.h
    ${CMAKE_CURRENT_LIST_DIR}/loadingentityinfo.cpp ${CMAKE_CURRENT_LIST_DIR}/loadingentityinfo.h
    ${CMAKE_CURRENT_LIST_DIR}/savingentityinfo.cpp ${CMAKE_CURRENT_LIST_DIR}/savingentityinfo.h
    ${CMAKE_CURRENT_LIST_DIR}/removelocaldatainfo.cpp ${CMAKE_CURRENT_LIST_DIR}/removelocaldatainfo.h
    ${CMAKE_CURRENT_LIST_DIR}/exchangelocalinfo.cpp ${CMAKE_CURRENT_LIST_DIR}/exchangelocalinfo.h
    ${CMAKE_CURRENT_LIST_DIR}/localnotifymaker.cpp ${CMAKE_CURRENT_LIST_DIR}/localnotifymaker.h)
