# SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
# Entity caches and the access rule.
tarn_add_test(tst_tarnaccessrule SOURCES tst_tarnaccessrule.cpp accessrows.h
    PROGRAM tarncore_tests DEPENDS tarncore)
tarn_add_test(tst_tarnaccessrulechanges SOURCES tst_tarnaccessrulechanges.cpp
    PROGRAM tarncore_tests DEPENDS tarncore)

# A local database folder made through the transport plug-in's "local" driver; the service's
# state tests use it too.
tarn_add_test_support(LocalFixtureSupport SOURCES localfixture.cpp localfixture.h
    DEPENDS krcore Qt6::Sql)
foreach(test tst_tarncaches tst_tarncachereload)
    tarn_add_test(${test} SOURCES ${test}.cpp accessrows.h decisioncaches.h
        PROGRAM tarncore_tests DEPENDS LocalFixtureSupport tarncore krcore Qt6::Sql LABEL db)
endforeach()
if(TARGET tarncore_tests)
    target_compile_definitions(tarncore_tests PRIVATE
        TRANSPORT_PLUGIN_DIR="$<TARGET_FILE_DIR:dbtransportplugin>")
    add_dependencies(tarncore_tests sqlitextdriver dbtransportplugin)
endif()
tarn_add_test(tst_tarnservicecontrollerscache SOURCES tst_tarnservicecontrollerscache.cpp
    PROGRAM tarncore_tests DEPENDS tarncore)
