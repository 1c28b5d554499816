# SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
# Remote data loader.
if(NOT TARN_BUILD_TESTS)
    return()
endif()
