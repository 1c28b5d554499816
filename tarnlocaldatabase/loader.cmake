# SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
# Remote data loader: central rows copied into the local copy.
list(APPEND LOCALDB_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tarnremotedataloader.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tarnremotedataloader.h
    ${CMAKE_CURRENT_LIST_DIR}/tarnremotedataloaderprivate.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tarnremotedataloaderprivate.h
    ${CMAKE_CURRENT_LIST_DIR}/tarncentralportionreader.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tarncentralportionreader.h
    ${CMAKE_CURRENT_LIST_DIR}/tarncentralsession.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tarncentralsession.h)
