# SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
# Entity caches, their registry's helpers and the access rule.
list(APPEND TARNCORE_SOURCES
    tarnabstractintentitydatacache.cpp tarnabstractintentitydatacache.h
    tarnrecordcache.h tarnmultiindex.h
    tarnlocalrowreader.cpp tarnlocalrowreader.h
    tarncachefile.cpp tarncachefile.h
    tarndevicetypecache.cpp tarndevicetypecache.h
    tarncheckpointjournaleventtypecache.cpp tarncheckpointjournaleventtypecache.h
    tarnzonescache.cpp tarnzonescache.h
    tarncheckpointtypecache.cpp tarncheckpointtypecache.h
    tarncheckpointcache.cpp tarncheckpointcache.h
    tarncontrollerscache.cpp tarncontrollerscache.h
    tarnservicecontrollerscache.cpp tarnservicecontrollerscache.h
    tarndevicescache.cpp tarndevicescache.h
    tarncheckpointdevicecache.cpp tarncheckpointdevicecache.h
    tarnfingercache.cpp tarnfingercache.h
    tarncardcache.cpp tarncardcache.h
    tarntemporarycardscache.cpp tarntemporarycardscache.h
    tarnschedulecache.cpp tarnschedulecache.h
    tarnscheduledetailcache.cpp tarnscheduledetailcache.h
    tarnskudrolescache.cpp tarnskudrolescache.h
    tarnskudrulescache.cpp tarnskudrulescache.h
    tarnskudgroupscache.cpp tarnskudgroupscache.h
    tarnclientpermissionscache.cpp tarnclientpermissionscache.h
    tarnclientskudgroupscache.cpp tarnclientskudgroupscache.h
    tarnclientrolescache.cpp tarnclientrolescache.h
    tarncameracache.cpp tarncameracache.h
    tarnpermissioncheckresult.h
    tarnaccessrule.cpp tarnaccessrule.h)
