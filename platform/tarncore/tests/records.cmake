# SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
tarn_add_test(tst_tarnenums SOURCES tst_tarnenums.cpp DEPENDS tarncore)
tarn_add_test(tst_tarnrecords SOURCES tst_tarnrecords.cpp DEPENDS tarncore)
tarn_add_test(tst_tarncard SOURCES tst_tarncard.cpp DEPENDS tarncore)
tarn_add_test(tst_tarnrecordlinks SOURCES tst_tarnrecordlinks.cpp DEPENDS tarncore)
