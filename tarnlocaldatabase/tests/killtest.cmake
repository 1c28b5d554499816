# SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
# Kill test: a child process queues own journal rows and is killed with SIGKILL; a restarted
# child sends what was saved.
if(NOT TARN_BUILD_TESTS)
    return()
endif()

tarn_add_executable(savekillchild
    SOURCES savekillchild/main.cpp savekillchild/savekillrows.h
    DEPS tarnlocaldatabase krcore Qt6::Sql)
target_compile_definitions(savekillchild PRIVATE
    TRANSPORT_PLUGIN_DIR="$<TARGET_FILE_DIR:dbtransportplugin>")
add_dependencies(savekillchild dbtransportplugin sqlitextdriver)

tarn_add_test(tst_savekill
    SOURCES tst_savekill.cpp savekillchild/savekillrows.h
    PROGRAM tarnlocaldatabase_tests
    DEPENDS tarnlocaldatabase LocalDbTestSupport krcore Qt6::Sql
    LABEL db TIMEOUT 900)
target_compile_definitions(tarnlocaldatabase_tests PRIVATE
    SAVEKILL_CHILD="$<TARGET_FILE:savekillchild>")
add_dependencies(tarnlocaldatabase_tests savekillchild)
