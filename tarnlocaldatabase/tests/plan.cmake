# SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
# Exchange plan, entity SQL templates and local change notifications.
if(NOT TARN_BUILD_TESTS)
    return()
endif()

foreach(test tst_exchangelocalinfo tst_entitysqltemplates)
    tarn_add_test(${test}
        SOURCES ${test}.cpp planmodelfixture.cpp planmodelfixture.h
        PROGRAM tarnlocaldatabase_tests DEPENDS tarnlocaldatabase krcore)
endforeach()

tarn_add_test(tst_localnotifymaker
    SOURCES tst_localnotifymaker.cpp
    PROGRAM tarnlocaldatabase_tests DEPENDS tarnlocaldatabase Qt6::Sql)

# Central statements on the test PostgreSQL, local ones on a folder made by the local driver.
tarn_add_test(tst_exchangeplansql
    SOURCES tst_exchangeplansql.cpp
    PROGRAM tarnlocaldatabase_tests DEPENDS tarnlocaldatabase LocalDbTestSupport krcore Qt6::Sql
    LABEL db)
