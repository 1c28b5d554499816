# SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
# Seconds each test of 5 s or more ran (wall) in scripts/test.sh on two cores at 845828c; a
# test's tst_..._moscow entry takes its time. tarn_add_test makes them the tests' COST, so that
# ctest starts these first (longest first) and the rest after them.
set(TARN_TEST_COSTS
    tst_osdppassageroad 46
    tst_sqlitesyncpull 45
    tst_osdpbus 40
    tst_tarnlocaldatasaver 37
    tst_clientsearchapi 37
    tst_system_passageroad 36
    tst_osdpbusfaults 34
    tst_sqltransportsession 23
    tst_cameraimageloaderthread 23
    tst_sqltransportsetup 22
    tst_demositecentral 22
    tst_tarnlocalcentralload 21
    tst_system_demojournalstop 21
    tst_osdppdsim 20
    tst_tarncameragrabber 20
    tst_behaviorqueryrows 19
    tst_system_demorun 18
    tst_savekill 18
    tst_system_centralroad 16
    tst_autotrassirserver 15
    tst_plategatecontroller 15
    tst_transportplugin 15
    tst_apigate 13
    tst_tarnlocaldatabasemanagerevents 13
    tst_system_demoguests 13
    tst_system_demoimages 12
    tst_tarnremotedataloader 12
    tst_system_tarnbaseservicemanager 12
    tst_tarngpiodevicecontroller 11
    tst_boardcentreconvergence 11
    tst_frame_hostileclients 10
    tst_supremadeviceshandler 10
    tst_centralseedlog 10
    tst_pgsqlobjectroad 10
    tst_sqltransportcodifiers 10
    tst_passageapi 8
    tst_system_decisionserver 8
    tst_tarnlocalsavequeue 8
    tst_tarnorvo5controller 8
    tst_tarnautonomouscontrollersupdater 8
    tst_checkpointjournalapi 7
    tst_tarnremotedatasaver 7
    tst_system_installedtree 7
    tst_sqltransportobjects 6
    tst_registeredcallergate 6
    tst_decisionimagepaths 6
    tst_apireferencelists 6
    tst_apiserver 6
    tst_sqltransporttables 6
    tst_localdataroundtrip 5
    tst_tarncheckpointcontroller 5
    tst_bs2devicesim 5
    tst_tarnlocaldatabasemanager 5
    tst_registerserviceapi 5
)
