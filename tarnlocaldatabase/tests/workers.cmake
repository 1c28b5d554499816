# SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
# Settings, initializer, savers, photos, and the central test database fixture.
if(NOT TARN_BUILD_TESTS)
    return()
endif()

# A fresh central PostgreSQL database made from the model (include <localdbsupport/...>).
add_library(LocalDbTestSupport STATIC
    localdbsupport/centraltestdatabase.cpp localdbsupport/centraltestdatabase.h)
target_include_directories(LocalDbTestSupport PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_compile_definitions(LocalDbTestSupport PRIVATE ${TARN_DEFAULT_DEFINES})
set_target_properties(LocalDbTestSupport PROPERTIES POSITION_INDEPENDENT_CODE ON)
tarn_set_warnings(LocalDbTestSupport)
target_link_libraries(LocalDbTestSupport PUBLIC TestSupport Qt6::Core Qt6::Sql krcore
    PRIVATE ModelSchema)

# A local database folder opened through the transport plug-in and initialised from the plan.
add_library(LocalDbFolderSupport STATIC
    localdbsupport/localtestdatabase.cpp localdbsupport/localtestdatabase.h
    localdbsupport/centralload.cpp localdbsupport/centralload.h)
target_include_directories(LocalDbFolderSupport PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_compile_definitions(LocalDbFolderSupport PRIVATE ${TARN_DEFAULT_DEFINES}
    TRANSPORT_PLUGIN_DIR="$<TARGET_FILE_DIR:dbtransportplugin>")
set_target_properties(LocalDbFolderSupport PROPERTIES POSITION_INDEPENDENT_CODE ON)
tarn_set_warnings(LocalDbFolderSupport)
target_link_libraries(LocalDbFolderSupport PUBLIC TestSupport tarnlocaldatabase krcore Qt6::Sql)
add_dependencies(LocalDbFolderSupport dbtransportplugin sqlitextdriver)

tarn_add_test(tst_centraltestdatabase
    SOURCES tst_centraltestdatabase.cpp
    PROGRAM tarnlocaldatabase_tests DEPENDS LocalDbTestSupport krcore
    LABEL db)

tarn_add_test(tst_tarnremotedatasaver
    SOURCES tst_tarnremotedatasaver.cpp
    PROGRAM tarnlocaldatabase_tests
    DEPENDS tarnlocaldatabase LocalDbTestSupport TcpRelaySupport krcore Qt6::Sql
    LABEL db TIMEOUT 600)

tarn_add_test(tst_tarnlocalsavedcache SOURCES tst_tarnlocalsavedcache.cpp
    PROGRAM tarnlocaldatabase_tests DEPENDS tarnlocaldatabase)
tarn_add_test(tst_tarnlocaldatabasemanagersettings
    SOURCES tst_tarnlocaldatabasemanagersettings.cpp
    PROGRAM tarnlocaldatabase_tests DEPENDS tarnlocaldatabase krcore)
tarn_add_test(tst_tarnremotephotorunnable
    SOURCES tst_tarnremotephotorunnable.cpp
    PROGRAM tarnlocaldatabase_tests DEPENDS tarnlocaldatabase LocalDbTestSupport krcore Qt6::Sql
    LABEL db)
tarn_add_test(tst_tarnlocaldatabaseinitializer
    SOURCES tst_tarnlocaldatabaseinitializer.cpp
    PROGRAM tarnlocaldatabase_tests DEPENDS tarnlocaldatabase LocalDbFolderSupport krcore Qt6::Sql
    LABEL db)
