# SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
tarn_add_test(tst_tarnabstractcheckpointcontroller SOURCES tst_tarnabstractcheckpointcontroller.cpp
    PROGRAM tarncore_tests DEPENDS tarncore)
tarn_add_test(tst_tarnautonomouscontrollerevent SOURCES tst_tarnautonomouscontrollerevent.cpp
    PROGRAM tarncore_tests DEPENDS tarncore)
