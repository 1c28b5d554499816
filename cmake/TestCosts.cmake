# SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
# Seconds each test of 5 s or more ran (wall) in scripts/test.sh on two cores at 2b91f24; a
# test's tst_..._moscow entry takes its time. tarn_add_test makes them the tests' COST, so that
# ctest starts these first (longest first) and the rest after them.
set(TARN_TEST_COSTS
    tst_osdpbus 81
    tst_system_centraltwosites 68
    tst_system_threesites 55
    tst_savekill 48
    tst_osdppassageroad 48
    tst_system_demorun 47
    tst_system_demojournalstop 45
    tst_system_passageroad 44
    tst_tarnlocaldatasaver 43
    tst_tarnremotedataloader 42
    tst_boardcentreconvergence 36
    tst_tarnlocalcentralload 36
    tst_osdpbusfaults 36
    tst_system_decisionserver 36
    tst_sqltransportsession 34
    tst_tarnremotedatasaver 34
    tst_clientsearchapi 33
    tst_system_centralroad 31
    tst_sqltransportobjects 31
    tst_frame_hostileclients 31
    tst_cameraimageloaderthread 30
    tst_centraltestdatabase 30
    tst_tarnlocalsavequeue 26
    tst_pgsqlobjectroad 24
    tst_tarncameragrabber 24
    tst_osdppdsim 23
    tst_autotrassirserver 23
    tst_system_installedtree 22
    tst_demositecentral 22
    tst_demosite 22
    tst_system_demoguests 22
    tst_plategatecontroller 22
    tst_tarnlocaldatabasemanagerevents 22
    tst_system_demoimages 22
    tst_sqltransportsetup 21
    tst_transportplugin 19
    tst_sqltransporttables 19
    tst_tarngpiodevicecontroller 19
    tst_localdataroundtrip 19
    tst_sqltransportcodifiers 17
    tst_apigate 17
    tst_system_frameservice 17
    tst_system_demoincoming 16
    tst_decisionroad 16
    tst_tarnlocaldatabasemanager 15
    tst_system_tarnbaseservicemanager 15
    tst_checkpointjournalapi 15
    tst_decisionimagepaths 15
    tst_system_democlientapi 15
    tst_passageapi 14
    tst_system_demogenerator 14
    tst_guestgroups 14
    tst_tarncheckpointcontroller 14
    tst_system_owndatabase 13
    tst_accessdataroad 13
    tst_system_demolists 13
    tst_sqltransportlists 13
    tst_apiserver 12
    tst_supremadeviceshandler 11
    tst_registerserviceapi 11
    tst_jsonrpcmessage 11
    tst_passagedecision 10
    tst_duplicatesroad 10
    tst_tarnorvo5controller 10
    tst_bs2devicesim 10
    tst_apireferencelists 10
    tst_tarnautonomouscontrollersupdater 10
    tst_sensorsbuttons 10
    tst_localdatabasereloadapi 10
    tst_guestlistcontrollers 9
    tst_system_demosuprema 9
    tst_operationalapi 9
    tst_imagecontrollers 9
    tst_checkbehaviorfields 9
    tst_evacuationapi 9
    tst_system_demoapi 9
    tst_checkfirstlastrecords 8
    tst_sqltransportoutage 8
    tst_dbserver 8
    tst_sqltransportbaseentities 8
    tst_orvopassageroad 8
    tst_tarnlocaldatabaseinitializer 8
    tst_supremademoupdate 8
    tst_guestapitransports 8
    tst_jsonrpcanswer 8
    tst_tarndecisionmanager 8
    tst_sqliteobjects 8
    tst_controllerplugins 8
    tst_checkemptypatyents 8
    tst_checktimer 8
    tst_localobjectroad 7
    tst_checkcomputedfields 7
    tst_registeredcallergate 7
    tst_tarnlocaldatabasemaintainer 7
    tst_passageroad 7
    tst_sqltransportjobs 7
    tst_codifiercontroller 7
    tst_changenotifications 6
    tst_sqlmessenger 6
    tst_listanswertexts 6
    tst_visiteventsgenerator 6
    tst_listcontrollers 6
    tst_tarnsupremacontroller 6
    tst_localsaverjobs 6
    tst_testsupport 6
    tst_system_demosite 6
    tst_sqlitesyncpull 5
    tst_sqltransportfunctions 5
    tst_supremadevicebase 5
    tst_sqltransportlogs 5
    tst_behaviorqueryrows 5
    tst_tarncaches 5
    tst_sqlitefolder 5
)

# Tests that keep a core busy for ten seconds or more of processor time on their own (services,
# child processes, PostgreSQL sessions; measured as above). Each counts as two of ctest's jobs,
# one core's worth at test.sh's two jobs a core, so that two cores never run more than two of
# them at once: started together, the longest tests (these) slowed each other to four times
# their time.
set(TARN_TEST_BUSY
    tst_system_centraltwosites
    tst_system_threesites
    tst_system_demorun
    tst_system_demojournalstop
    tst_tarnlocaldatasaver
    tst_savekill
    tst_system_decisionserver
    tst_system_centralroad
    tst_tarnlocalcentralload
    tst_frame_hostileclients
    tst_tarnlocalsavequeue
    tst_system_passageroad
    tst_system_installedtree
    tst_system_frameservice
)

# Long programs of many cases run as several CTest entries, each a consecutive slice of their
# test functions and data rows (tests/run-test.sh): on two cores shared with a second suite an
# entry took three to eight times its time alone. Counts from the cases' times, so that no slice
# holds most of a program; a program whose time is one case or its set-up is not cut.
set(TARN_TEST_PARTS
    tst_osdpbus 4
    tst_system_decisionserver 4
    tst_tarnremotedataloader 3
    tst_tarnremotedatasaver 3
    tst_osdppassageroad 3
    tst_boardcentreconvergence 3
    tst_frame_hostileclients 3
    tst_osdpbusfaults 2
    tst_savekill 2
    tst_system_demojournalstop 2
    tst_sqltransportobjects 2
)
