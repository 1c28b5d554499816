# SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
# Exchange plan, entity SQL templates and local change notifications.
if(NOT TARN_BUILD_TESTS)
    return()
endif()

foreach(test tst_exchangelocalinfo tst_entitysqltemplates)
    tarn_add_test(${test}
        SOURCES ${test}.cpp planmodelfixture.cpp planmodelfixture.h
        DEPENDS tarnlocaldatabase krcore)
endforeach()

tarn_add_test(tst_localnotifymaker
    SOURCES tst_localnotifymaker.cpp
    DEPENDS tarnlocaldatabase Qt6::Sql)

# Central statements on the test PostgreSQL, local ones on a folder made by the local driver.
tarn_add_test(tst_exchangeplansql
    SOURCES tst_exchangeplansql.cpp
    DEPENDS tarnlocaldatabase LocalDbTestSupport krcore Qt6::Sql
    LABEL db)
target_compile_definitions(tst_exchangeplansql PRIVATE
    TRANSPORT_PLUGIN_DIR="$<TARGET_FILE_DIR:dbtransportplugin>")
add_dependencies(tst_exchangeplansql sqlitextdriver dbtransportplugin)
