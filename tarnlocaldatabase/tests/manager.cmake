# SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
# Local data saver and its after-save statements.
if(NOT TARN_BUILD_TESTS)
    return()
endif()

tarn_add_test(tst_tarnlocaldatasaver
    SOURCES tst_tarnlocaldatasaver.cpp
    DEPENDS tarnlocaldatabase LocalDbFolderSupport krcore Qt6::Sql
    LABEL db TIMEOUT 600)
target_compile_definitions(tst_tarnlocaldatasaver PRIVATE
    TRANSPORT_PLUGIN_DIR="$<TARGET_FILE_DIR:dbtransportplugin>")
add_dependencies(tst_tarnlocaldatasaver dbtransportplugin sqlitextdriver)

# The saver's queue: its file across a stop, a damaged file, batches against single saves.
tarn_add_test(tst_tarnlocalsavequeue
    SOURCES tst_tarnlocalsavequeue.cpp
    DEPENDS tarnlocaldatabase LocalDbFolderSupport krcore Qt6::Sql
    LABEL db TIMEOUT 600)
add_dependencies(tst_tarnlocalsavequeue dbtransportplugin sqlitextdriver)

tarn_add_test(tst_tarnlocaldatabasemaintainer
    SOURCES tst_tarnlocaldatabasemaintainer.cpp
    DEPENDS tarnlocaldatabase LocalDbFolderSupport krcore Qt6::Sql
    LABEL db TIMEOUT 600)
target_compile_definitions(tst_tarnlocaldatabasemaintainer PRIVATE
    TRANSPORT_PLUGIN_DIR="$<TARGET_FILE_DIR:dbtransportplugin>")
add_dependencies(tst_tarnlocaldatabasemaintainer dbtransportplugin sqlitextdriver)

# Rows of the saver read back through the query model on the "local" connection.
tarn_add_test(tst_querymodelroad
    SOURCES tst_querymodelroad.cpp
    DEPENDS tarnlocaldatabase LocalDbFolderSupport krcore Qt6::Sql
    LABEL db TIMEOUT 600)
target_compile_definitions(tst_querymodelroad PRIVATE
    TRANSPORT_PLUGIN_DIR="$<TARGET_FILE_DIR:dbtransportplugin>")
add_dependencies(tst_querymodelroad dbtransportplugin sqlitextdriver)
