# SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
# Settings, initializer, saved-rows cache, photo download and the remote saver.
list(APPEND LOCALDB_SOURCES
    tarnlocaldatabasemanagersettings.cpp tarnlocaldatabasemanagersettings.h)
