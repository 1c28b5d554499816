# SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
tarn_add_test(tst_tarnenums SOURCES tst_tarnenums.cpp PROGRAM tarncore_tests DEPENDS tarncore)
tarn_add_test(tst_tarnrecords SOURCES tst_tarnrecords.cpp PROGRAM tarncore_tests DEPENDS tarncore)
tarn_add_test(tst_tarncard SOURCES tst_tarncard.cpp PROGRAM tarncore_tests DEPENDS tarncore)
tarn_add_test(tst_tarnrecordlinks SOURCES tst_tarnrecordlinks.cpp
    PROGRAM tarncore_tests DEPENDS tarncore)
