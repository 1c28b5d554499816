# SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
# Remote data loader.
if(NOT TARN_BUILD_TESTS)
    return()
endif()

tarn_add_test(tst_tarnremotedataloader
    SOURCES tst_tarnremotedataloader.cpp
    PROGRAM tarnlocaldatabase_tests
    DEPENDS tarnlocaldatabase LocalDbTestSupport LocalDbFolderSupport krcore Qt6::Sql
    LABEL db TIMEOUT 600)

tarn_add_test(tst_tarnlocalcentralload
    SOURCES tst_tarnlocalcentralload.cpp
    PROGRAM tarnlocaldatabase_tests
    DEPENDS tarnlocaldatabase LocalDbTestSupport LocalDbFolderSupport krcore Qt6::Sql
    LABEL db TIMEOUT 600)

tarn_add_test(tst_localobjectroad
    SOURCES tst_localobjectroad.cpp
    PROGRAM tarnlocaldatabase_tests
    DEPENDS tarnlocaldatabase tarncore LocalDbTestSupport LocalDbFolderSupport krcore Qt6::Sql
    LABEL db TIMEOUT 600)

# Objects written through the "pgsql" driver on a seeded central database reach the local copy.
tarn_add_test(tst_pgsqlobjectroad
    SOURCES tst_pgsqlobjectroad.cpp
    PROGRAM tarnlocaldatabase_tests
    DEPENDS tarnlocaldatabase LocalDbTestSupport LocalDbFolderSupport krcore Qt6::Sql
    LABEL db TIMEOUT 600)
target_compile_definitions(tarnlocaldatabase_tests PRIVATE
    TARN_SERVER_FUNCTIONS_SQL="${PROJECT_SOURCE_DIR}/tools/centraldb/server_functions.sql")

# A user deleted on a central database the "pgsql" driver set up: the seed's own log of the
# users table drives the removal from the local copy.
tarn_add_test(tst_centralseedlog
    SOURCES tst_centralseedlog.cpp
    PROGRAM tarnlocaldatabase_tests
    DEPENDS tarnlocaldatabase LocalDbTestSupport LocalDbFolderSupport krcore Qt6::Sql
    LABEL db TIMEOUT 600)
