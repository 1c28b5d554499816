# SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
# Local data saver and its after-save statements.
if(NOT TARN_BUILD_TESTS)
    return()
endif()

tarn_add_test(tst_tarnlocaldatasaver
    SOURCES tst_tarnlocaldatasaver.cpp
    PROGRAM tarnlocaldatabase_tests DEPENDS tarnlocaldatabase LocalDbFolderSupport krcore Qt6::Sql
    LABEL db TIMEOUT 600)

# The saver's queue: its file across a stop, a damaged file, batches against single saves.
tarn_add_test(tst_tarnlocalsavequeue
    SOURCES tst_tarnlocalsavequeue.cpp
    PROGRAM tarnlocaldatabase_tests DEPENDS tarnlocaldatabase LocalDbFolderSupport krcore Qt6::Sql
    LABEL db TIMEOUT 600)

tarn_add_test(tst_tarnlocaldatabasemaintainer
    SOURCES tst_tarnlocaldatabasemaintainer.cpp
    PROGRAM tarnlocaldatabase_tests DEPENDS tarnlocaldatabase LocalDbFolderSupport krcore Qt6::Sql
    LABEL db TIMEOUT 600)

# Rows of the saver read back through the query model on the "local" connection.
tarn_add_test(tst_querymodelroad
    SOURCES tst_querymodelroad.cpp
    PROGRAM tarnlocaldatabase_tests DEPENDS tarnlocaldatabase LocalDbFolderSupport krcore Qt6::Sql
    LABEL db TIMEOUT 600)
