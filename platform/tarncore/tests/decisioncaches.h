// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <tarncore/tarncameracache.h>
#include <tarncore/tarncardcache.h>
#include <tarncore/tarncheckpointcache.h>
#include <tarncore/tarncheckpointdevicecache.h>
#include <tarncore/tarncheckpointjournaleventtypecache.h>
#include <tarncore/tarncheckpointtypecache.h>
#include <tarncore/tarnclientpermissionscache.h>
#include <tarncore/tarnclientrolescache.h>
#include <tarncore/tarnclientskudgroupscache.h>
#include <tarncore/tarncontrollerscache.h>
#include <tarncore/tarndevicescache.h>
#include <tarncore/tarndevicetypecache.h>
#include <tarncore/tarnentitydatacachecollection.h>
#include <tarncore/tarnfingercache.h>
#include <tarncore/tarnschedulecache.h>
#include <tarncore/tarnscheduledetailcache.h>
#include <tarncore/tarnskudgroupscache.h>
#include <tarncore/tarnskudrolescache.h>
#include <tarncore/tarnskudrulescache.h>
#include <tarncore/tarnskudservicescache.h>
#include <tarncore/tarntemporarycardscache.h>
#include <tarncore/tarnzonescache.h>

// The 21 caches, registered in the order and with the repeated device types of the decision
// service.
inline void appendDecisionCaches(TarnEntityDataCacheCollection *collection)
{
    // The collection is used without a check, so it must not be null. A call names the cache only
    // by its type, so the order of these lines is the whole content of the function, and a new
    // cache needs its header above as well as a line at the right place here.
    collection->appendCache<TarnDeviceTypeCache>();
    collection->appendCache<TarnCheckPointJournalEventTypeCache>();
    collection->appendCache<TarnZonesCache>();
    collection->appendCache<TarnCheckPointTypeCache>();
    collection->appendCache<TarnCheckPointCache>();
    collection->appendCache<TarnControllersCache>();
    // The same type as in the first call, repeated on purpose: it makes 22 calls for 21 cache
    // classes. Dropping it as a duplicate would make the list differ from the one it mirrors.
    collection->appendCache<TarnDeviceTypeCache>();
    collection->appendCache<TarnDevicesCache>();
    collection->appendCache<TarnCheckPointDeviceCache>();
    collection->appendCache<TarnFingerCache>();
    collection->appendCache<TarnCardCache>();
    collection->appendCache<TarnTemporaryCardsCache>();
    collection->appendCache<TarnScheduleCache>();
    collection->appendCache<TarnScheduleDetailCache>();
    collection->appendCache<TarnSkudRolesCache>();
    collection->appendCache<TarnSkudRulesCache>();
    collection->appendCache<TarnSkudGroupsCache>();
    collection->appendCache<TarnSkudServicesCache>();
    collection->appendCache<TarnClientPermissionsCache>();
    collection->appendCache<TarnClientSkudGroupsCache>();
    collection->appendCache<TarnClientRolesCache>();
    // The last registration; code that counts or indexes the registered entries has to reckon with
    // the repeated type further up.
    collection->appendCache<TarnCameraCache>();
}
