# SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
tarn_add_test(tst_taskthreads SOURCES tst_taskthreads.cpp PROGRAM tarncore_tests DEPENDS tarncore)
tarn_add_test(tst_tarnpgsqlnotifier SOURCES tst_tarnpgsqlnotifier.cpp
    PROGRAM tarncore_tests DEPENDS tarncore LABEL db)
tarn_add_test(tst_tarnsettings SOURCES tst_tarnsettings.cpp PROGRAM tarncore_tests DEPENDS tarncore)
