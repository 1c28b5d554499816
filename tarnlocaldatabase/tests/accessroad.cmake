# SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
# Access data from the central database to the access rule, through the real manager and the
# decision service's caches.
if(NOT TARN_BUILD_TESTS)
    return()
endif()

tarn_add_test(tst_accessdataroad
    SOURCES tst_accessdataroad.cpp
    PROGRAM tarnlocaldatabase_tests
    DEPENDS ManagerTestSupport tarnlocaldatabase tarnapihandler tarncore krcore Qt6::Sql
    LABEL db TIMEOUT 900)
target_include_directories(tarnlocaldatabase_tests PRIVATE
    ${PROJECT_SOURCE_DIR}/platform/tarncore/tests)
