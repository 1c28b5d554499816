# SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
# Entity caches and the access rule.
tarn_add_test(tst_tarnaccessrule SOURCES tst_tarnaccessrule.cpp accessrows.h DEPENDS tarncore)

# A local database folder made through the transport plug-in's "local" driver.
tarn_add_test(tst_tarncaches SOURCES tst_tarncaches.cpp accessrows.h decisioncaches.h localfixture.cpp localfixture.h
    DEPENDS tarncore krcore Qt6::Sql LABEL db)
if(TARGET tst_tarncaches)
    target_compile_definitions(tst_tarncaches PRIVATE
        TRANSPORT_PLUGIN_DIR="$<TARGET_FILE_DIR:dbtransportplugin>")
    add_dependencies(tst_tarncaches sqlitextdriver dbtransportplugin)
endif()
