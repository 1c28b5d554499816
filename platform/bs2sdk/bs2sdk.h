/* SPDX-License-Identifier: LicenseRef-Tarn-Proprietary */
/*
 * The BioStar 2 device SDK as this system uses it, for the stand-in library BS_SDK_V2 that
 * talks to simulated devices. The function names, the record names and the byte offsets
 * checked at the end of this file are the ones the controller relies on; every other
 * member name, the argument lists and the rest of each layout are this stand-in's own.
 * Built against the vendor's SDK instead, a shim of this name maps to its header.
 *
 * Conventions: every function returns an int, BS_SDK_SUCCESS (1) on success, else a
 * negative code; records go by pointer and are zero-filled by the caller; arrays the
 * library allocates are released with BS2_ReleaseObject; callbacks arrive on the
 * library's own threads.
 */
#ifndef TARN_BS2SDK_H
#define TARN_BS2SDK_H

#include <stddef.h>
#include <stdint.h>

#if defined(BS2SDK_BUILDING)
/* With the library built under hidden default visibility, this attribute is what keeps a function
   visible to programs that link to it. Users of the header leave BS2SDK_BUILDING undefined and get
   an empty macro. */
#define BS_API_EXPORT __attribute__((visibility("default")))
#else
#define BS_API_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Success is 1, not 0, so a result has to be compared with BS_SDK_SUCCESS. A plain truth test
   would take -601 for success, and a test against 0 would take 1 for a failure. */
enum {
    BS_SDK_SUCCESS = 1,
    BS_SDK_ERROR_INVALID_PARAM = -200,
    BS_SDK_ERROR_NULL_POINTER = -10000,
    BS_SDK_ERROR_NOT_INITIALIZED = -10001,
    BS_SDK_ERROR_CANNOT_OPEN_SOCKET = -101,
    BS_SDK_ERROR_CANNOT_CONNECT_SOCKET = -102,
    BS_SDK_ERROR_SOCKET_IS_NOT_CONNECTED = -107,
    BS_SDK_ERROR_SOCKET_CLOSED = -108,
    BS_SDK_ERROR_TIMEOUT = -601,
    BS_SDK_ERROR_NOT_SUPPORTED = -600,
    BS_SDK_ERROR_CANNOT_FIND_USER = -714,
    BS_SDK_ERROR_CANNOT_FIND_DEVICE = -907,
    BS_SDK_ERROR_CANNOT_FIND_DOOR = -1000,
    /* A mismatch has a code of its own, so a caller can tell a finger that does not match from a
       time-out (-601) or a lost connection (-107, -108). */
    BS_SDK_ERROR_FINGERPRINT_MISMATCH = -307,
    BS_SDK_ERROR_INTERNAL = -10008
};

/* These constants are array dimensions and limits of the packed records below. Changing one that
   sizes a member moves every member after it and breaks the layout; the C++ assertions at the end
   catch this for the sizes and offsets they name. */
enum {
    BS2_USER_ID_SIZE = 32,
    BS2_USER_NAME_SIZE = 192,
    BS2_NAME_SIZE = 144,
    /* Sixteen bytes hold the longest dotted IPv4 text, which is 15 characters, plus its
       terminating NUL. */
    BS2_IP_TEXT_SIZE = 16,
    BS2_FINGER_TEMPLATE_SIZE = 384,
    BS2_CARD_DATA_SIZE = 32,
    BS2_MAX_ACCESS_GROUPS_PER_USER = 16,
    BS2_WIEGAND_MAX_FIELDS = 4,
    BS2_WIEGAND_FIELD_SIZE = 32,
    BS2_WIEGAND_MULTI_SLOTS = 15,
    BS2_AUTH_MODE_COUNT = 11,
    BS2_SCHEDULE_DAY_SLOTS = 90,
    BS2_SCHEDULE_PERIODS = 5,
    BS2_DOOR_ALARM_ACTIONS = 5,
    BS2_LED_BUZZER_SIGNALS = 3,
    BS2_MAX_LOG_PAGE = 1000,
    BS2_MAX_ACCESS_LEVELS_PER_GROUP = 16,
    BS2_MAX_DOOR_SCHEDULES_PER_LEVEL = 16,
    BS2_DEVICE_STATUS_COUNT = 16,
    BS2_MAX_TRIGGER_ACTIONS = 128
};

/* Values for BS2Action.type. Only the buzzer and LED actions have a matching member in that
   record's union; the lock, unlock and alarm release values have no parameters of their own there. */
enum {
    BS2_ACTION_LOCK_DEVICE = 1,
    BS2_ACTION_UNLOCK_DEVICE = 2,
    BS2_ACTION_RELEASE_ALARM = 4,
    BS2_ACTION_BUZZER = 10,
    BS2_ACTION_LED = 11
};

/* Value for BS2Trigger.type that goes with the input member of its union. */
enum { BS2_TRIGGER_INPUT = 2 };

#pragma pack(push, 1)

/* One event of a device's log, realtime or stored. */
typedef struct
{
    /* Packing is 1 byte from here on, so each offset is the plain sum of the sizes before it and
       no padding is inserted. Any padding a layout needs is spelled out as a reserved member. */
    uint32_t id;
    uint32_t dateTime;
    uint32_t deviceID;
    /* All variants share the same 32 bytes, and the record holds no explicit tag for them: the
       event code in mainCode and subCode has to tell the reader which one applies. Reading doorID
       from a user event would give the first four characters of the user id as a number. */
    union {
        char userID[BS2_USER_ID_SIZE];
        uint32_t doorID;
        struct
        {
            /* The ioDevice variant has its own device id, separate from the deviceID in the
               event's head, so the two must not be mixed up when looking for the input's owner. */
            uint32_t deviceID;
            uint16_t port;
            int8_t value;
            /* Pads the variant to 4 + 2 + 1 + 25 = 32 bytes, the same as userID, so the codes
               after the union stay at offset 44. */
            uint8_t reserved[25];
        } ioDevice;
    } detail;
    uint8_t subCode;
    uint8_t mainCode;
    uint8_t param;
    uint8_t reserved;
} BS2Event;

/* The record always takes 34 bytes, whatever the card's length. Since size is a byte and can hold
   up to 255, a reader should limit it to BS2_CARD_DATA_SIZE before copying from data. */
typedef struct
{
    uint8_t type;
    uint8_t size;
    uint8_t data[BS2_CARD_DATA_SIZE];
} BS2CSNCard;

/* One finger with room for two templates of 384 bytes each, so the record is 4 + 2 * 384 = 772
   bytes. A template index into data can only be 0 or 1. */
typedef struct
{
    uint8_t index;
    uint8_t flag;
    uint8_t reserved[2];
    uint8_t data[2][BS2_FINGER_TEMPLATE_SIZE];
} BS2Fingerprint;

/* Six bytes, the same as BS2BuzzerSignal. The equal size lets the LED and buzzer variants of
   BS2Action take the same space. */
typedef struct
{
    uint8_t color;
    uint8_t reserved;
    uint16_t duration;
    uint16_t delay;
} BS2LedSignal;

typedef struct
{
    uint8_t tone;
    uint8_t fadeout;
    uint16_t duration;
    uint16_t delay;
} BS2BuzzerSignal;

/* A command for a device, used on its own by BS2_RunAction and embedded in doors and trigger
   lists. The type member decides which union variant is meaningful, so set it together with the
   detail it belongs to. */
typedef struct
{
    uint32_t deviceID;
    uint8_t type;
    uint8_t stopFlag;
    uint16_t delay;
    union {
        struct
        {
            /* Number of entries of signal in use, at most BS2_LED_BUZZER_SIGNALS. The field itself
               could hold more, so the bound has to be kept by whoever fills it. */
            uint16_t count;
            uint16_t reserved;
            BS2LedSignal signal[BS2_LED_BUZZER_SIGNALS];
            uint8_t reserved2[2];
        } led;
        struct
        {
            uint16_t count;
            uint16_t reserved;
            BS2BuzzerSignal signal[BS2_LED_BUZZER_SIGNALS];
            uint8_t reserved2[2];
        } buzzer;
        /* Covers the whole union: each variant is 2 + 2 + 3 * 6 + 2 = 24 bytes. With the 8 bytes
           of the head the action comes to 32, which the door and trigger records depend on. */
        uint8_t raw[24];
    } detail;
} BS2Action;

/* A relay is named by device and port together, because a door's relay may sit on another device
   than its readers. */
typedef struct
{
    uint32_t deviceID;
    uint8_t port;
    uint8_t reserved[3];
} BS2DoorRelay;

typedef struct
{
    uint32_t deviceID;
    uint8_t port;
    uint8_t switchType; /* 0 normally open, 1 normally closed */
    uint8_t reserved[2];
} BS2DoorInput;

/* The complete configuration of one door. BS2_SetDoor takes whole records, so to change one
   setting, start from the record BS2_GetAllDoor returned; members left at zero in a fresh record
   would be passed on as zero. The byte offsets are noted beside the members and partly asserted at
   the end. */
typedef struct
{
    uint32_t doorID;                                   /* 0 */
    char name[BS2_NAME_SIZE];                          /* 4 */
    uint32_t entryDeviceID;                            /* 148 */
    uint32_t exitDeviceID;                             /* 152 */
    BS2DoorRelay relay;                                /* 156 */
    BS2DoorInput sensor;                               /* 164 */
    BS2DoorInput exitButton;                           /* 172 */
    uint32_t autoLockTimeout;                          /* 180, seconds */
    uint32_t heldOpenTimeout;                          /* 184, seconds */
    uint8_t instantLock;                               /* 188 */
    uint8_t unlockFlags;                               /* 189 */
    uint8_t lockFlags;                                 /* 190 */
    uint8_t unconditionalLock;                         /* 191 */
    uint8_t reserved1[8];                              /* 192 */
    /* Five actions of 32 bytes take 160 bytes, which puts heldOpenAlarm at 360 and dualAuthFlags
       at 520. Changing BS2_DOOR_ALARM_ACTIONS or the size of BS2Action would move both. */
    BS2Action forcedOpenAlarm[BS2_DOOR_ALARM_ACTIONS]; /* 200 */
    BS2Action heldOpenAlarm[BS2_DOOR_ALARM_ACTIONS];   /* 360 */
    uint32_t dualAuthFlags;                            /* 520 */
    /* Fills the record from offset 524 to its fixed size of 2000 bytes. A new member has to be
       taken out of this block, not added to it. */
    uint8_t reserved2[1476];
} BS2Door;

/* The live state of a door, apart from its configuration in BS2Door; id is what ties the two
   together, so match on it and not on the position in the two arrays. */
typedef struct
{
    uint32_t id;
    uint8_t opened;
    uint8_t unlocked;
    uint8_t heldOpen;
    uint8_t alarmFlags;
    uint32_t lastOpenTime;
} BS2DoorStatus;

typedef struct
{
    uint32_t authSchedule[BS2_AUTH_MODE_COUNT]; /* 0 */
    uint8_t usePrivateAuth;                     /* 44, per-user authentication modes */
    /* Bridges offsets 45 to 77 so that useServerMatching lands at 78. If a member is carved out
       here, the array must shrink by the same number of bytes. */
    uint8_t reserved1[33];
    uint8_t useServerMatching; /* 78 */
    uint8_t useFullAccess;     /* 79 */
    uint8_t matchTimeout;      /* 80 */
    uint8_t authTimeout;       /* 81 */
    uint8_t reserved2[46];
} BS2AuthConfig;

typedef struct
{
    uint8_t byteOrder;        /* 0 */
    uint8_t useWiegandFormat; /* 1 */
    uint8_t reserved[30];
} BS2CardConfig;

typedef struct
{
    uint8_t securityLevel;
    uint8_t fastMode;
    uint8_t sensitivity;
    uint8_t sensorMode;
    uint16_t templateFormat; /* 4 */
    uint16_t scanTimeout;    /* 6 */
    uint8_t successiveScan;
    uint8_t advancedEnrollment;
    uint8_t showImage;
    uint8_t lfdLevel;
    uint8_t reserved[20];
} BS2FingerprintConfig;

/* Describes how a card number is laid out in a Wiegand frame of a given length. The four arrays
   run in parallel: the parity type and position at index i go with parityFields[i]. */
typedef struct
{
    uint32_t length;
    uint8_t idFields[BS2_WIEGAND_MAX_FIELDS][BS2_WIEGAND_FIELD_SIZE];
    uint8_t parityFields[BS2_WIEGAND_MAX_FIELDS][BS2_WIEGAND_FIELD_SIZE];
    uint8_t parityType[BS2_WIEGAND_MAX_FIELDS]; /* 0 none, 1 odd, 2 even */
    uint8_t parityPos[BS2_WIEGAND_MAX_FIELDS];
} BS2WiegandFormat;

/* The single-format configuration, with the format embedded together with its id. Further formats
   go into the slots of BS2WiegandMultiConfig, which is read and written by separate calls. */
typedef struct
{
    uint8_t mode;
    uint8_t useWiegandBypass;
    uint8_t useFailCode;
    uint8_t failCode;
    uint16_t outPulseWidth;
    uint16_t outPulseInterval;
    uint32_t formatID; /* 8 */
    BS2WiegandFormat format;
    uint32_t csnIndex;
    uint8_t reserved[28];
} BS2WiegandConfig;

typedef struct
{
    uint32_t formatID;
    BS2WiegandFormat format;
    uint8_t reserved[32];
} BS2WiegandSlot;

/* The record has no count of used slots; all 15 are present each time. At 4 + 268 + 32 = 304 bytes
   a slot, the whole is 15 * 304 + 32 = 4592 bytes, worth remembering before putting several on a
   thread's stack. */
typedef struct
{
    BS2WiegandSlot formats[BS2_WIEGAND_MULTI_SLOTS];
    uint8_t reserved[32];
} BS2WiegandMultiConfig;

typedef struct
{
    uint32_t id;
    uint32_t ipv4Address; /* network byte order */
    uint16_t port;
    uint16_t reserved1;
    uint32_t type;
    /* Capability flags. They let a caller find out what a device supports before it sends settings
       for fingerprints, cards or Wiegand. */
    uint8_t fingerSupported;
    uint8_t cardSupported;
    uint8_t wiegandSupported;
    uint8_t wiegandMultiSupported;
    /* Text like the addresses in BS2IpConfig, but declared as uint8_t, so C++ code needs a cast to
       pass it to string functions. */
    uint8_t connectedIP[BS2_IP_TEXT_SIZE];
    uint8_t reserved2[12];
} BS2SimpleDeviceInfo;

/* Holds the addresses as text, whereas BS2SimpleDeviceInfo has a binary ipv4Address; comparing the
   two needs a conversion. The DNS address and the server URL are kept apart in BS2IpConfigExt and
   need a call of their own. */
typedef struct
{
    uint8_t connectionMode;
    uint8_t useDHCP;
    uint8_t useDNS;
    uint8_t reserved1;
    char ipAddress[BS2_IP_TEXT_SIZE];
    char gateway[BS2_IP_TEXT_SIZE];
    char subnetMask[BS2_IP_TEXT_SIZE];
    char serverAddress[BS2_IP_TEXT_SIZE];
    uint16_t port;
    uint16_t serverPort;
    uint16_t mtuSize;
    uint8_t baseband;
    uint8_t reserved2[25];
} BS2IpConfig;

typedef struct
{
    char dnsAddr[BS2_IP_TEXT_SIZE];
    char serverUrl[256];
    uint8_t reserved[32];
} BS2IpConfigExt;

typedef struct
{
    uint8_t notUsed[16];
    /* Signed, since time zones west of UTC have a negative offset. */
    int32_t timezone;
    uint8_t syncTime;
    uint8_t serverSync;
    uint8_t deviceLocked;
    uint8_t useInterphone;
    uint8_t reserved[40];
} BS2SystemConfig;

typedef struct
{
    uint8_t enabled;
    uint8_t reserved;
    uint16_t count; /* repetitions, 0 endless */
    BS2LedSignal signal[BS2_LED_BUZZER_SIGNALS];
} BS2LedStatus;

typedef struct
{
    uint8_t enabled;
    uint8_t reserved;
    uint16_t count;
    BS2BuzzerSignal signal[BS2_LED_BUZZER_SIGNALS];
} BS2BuzzerStatus;

/* Indication of each device status (8: access refused). */
typedef struct
{
    /* Both arrays are indexed by the same device status: led[8] and buzzer[8] together make up the
       indication for a refused access. Each entry takes 22 bytes. */
    BS2LedStatus led[BS2_DEVICE_STATUS_COUNT];
    BS2BuzzerStatus buzzer[BS2_DEVICE_STATUS_COUNT];
    uint8_t reserved[32];
} BS2StatusConfig;

/* The condition half of a BS2TriggerAction. As in BS2Action, type selects the union variant, and
   raw keeps the record at 32 bytes although input fills only 8 of the 24. */
typedef struct
{
    uint32_t deviceID;
    uint8_t type;
    uint8_t reserved[3];
    union {
        struct
        {
            uint8_t port;
            uint8_t switchType;
            uint16_t duration;
            uint32_t scheduleID;
        } input;
        uint8_t raw[24];
    } detail;
} BS2Trigger;

typedef struct
{
    BS2Trigger trigger;
    BS2Action action;
} BS2TriggerAction;

typedef struct
{
    /* Only the first numItems entries of items count. The byte can hold 255 but the array ends at
       128, so check the value before using it as a loop bound. */
    uint8_t numItems;
    uint8_t reserved[3];
    /* At 64 bytes a pair these take 8192 bytes, and the whole list is sent and read as one record.
       Adding one entry therefore means reading the list, appending to it and writing it back. */
    BS2TriggerAction items[BS2_MAX_TRIGGER_ACTIONS];
    uint8_t reserved2[32];
} BS2TriggerActionConfig;

/* Access rights form a chain of ids: a user lists groups, a group lists levels, and a level pairs
   doors with schedules. An id here refers to a separately stored record, so the records it names
   have to be set on the device by their own calls. */
typedef struct
{
    uint32_t id;
    char name[BS2_NAME_SIZE];
    uint8_t numAccessLevels;
    uint8_t reserved[3];
    /* The array has room for 128 ids, while BS2_MAX_ACCESS_LEVELS_PER_GROUP is 16. Its length is
       therefore not the same as that limit. */
    uint32_t accessLevels[128];
} BS2AccessGroup;

typedef struct
{
    uint32_t doorID;
    uint32_t scheduleID;
} BS2DoorSchedule;

typedef struct
{
    uint32_t id;
    char name[BS2_NAME_SIZE];
    uint8_t numDoorSchedules;
    uint8_t reserved[3];
    /* As with the levels of a group, there is space for 128 pairs against a
       BS2_MAX_DOOR_SCHEDULES_PER_LEVEL of 16. */
    BS2DoorSchedule doorSchedules[128];
} BS2AccessLevel;

typedef struct
{
    /* A period from 08:30 to 17:30 is stored as 510 and 1050. The end of the day, 1440, fits
       easily into 16 bits. */
    int16_t startTime; /* minutes of the day */
    int16_t endTime;
} BS2TimePeriod;

/* Only the first numPeriods entries are in use, at most 5. A day with none has numPeriods 0, which
   a zero-filled record already gives. */
typedef struct
{
    uint8_t numPeriods;
    uint8_t reserved[3];
    BS2TimePeriod periods[BS2_SCHEDULE_PERIODS];
} BS2DaySchedule;

typedef struct
{
    uint32_t startDate;
    /* Number of entries of schedule in use, up to 90. All 90 slots are part of the record anyway,
       at 24 bytes each, so one BS2Schedule comes to 2320 bytes even for a single day. */
    uint8_t numDays;
    uint8_t reserved[3];
    BS2DaySchedule schedule[BS2_SCHEDULE_DAY_SLOTS];
} BS2DailySchedule;

typedef struct
{
    uint32_t id;
    char name[BS2_NAME_SIZE];
    uint8_t isDaily;
    uint8_t numHolidaySchedules;
    uint8_t reserved[2];
    BS2DailySchedule daily;
} BS2Schedule;

typedef struct
{
    char userID[BS2_USER_ID_SIZE];
    uint16_t formatVersion;
    uint8_t flag;
    uint8_t version;
    /* These counts give the lengths of the arrays that BS2UserSmallBlob points to. Count and
       pointer have to be changed together, or a reader runs past the end of the array. */
    uint8_t numCards;
    uint8_t numFingers;
    uint8_t numFaces;
    uint8_t reserved;
    uint32_t authGroupID;
    uint32_t faceChecksum;
} BS2User;

typedef struct
{
    uint32_t startTime;
    uint32_t endTime;
    uint8_t fingerAuthMode;
    uint8_t cardAuthMode;
    uint8_t idAuthMode;
    uint8_t securityLevel;
} BS2UserSetting;

/* Unlike the other records this one holds pointers, so copying it copies only the addresses and
   both copies then refer to the same arrays. Its size also depends on the platform: 340 bytes with
   8-byte pointers. */
typedef struct
{
    BS2User user;
    BS2UserSetting setting;
    char name[BS2_USER_NAME_SIZE];
    /* Follows 48 + 12 + 192 = 252 bytes, which is not a multiple of 8. Read and assign the
       pointers through the record; taking the address of one of them yields a misaligned pointer. */
    BS2CSNCard *cardObjs;       /* numCards records; released with BS2_ReleaseObject */
    BS2Fingerprint *fingerObjs; /* numFingers records */
    uint8_t *faceObjs;          /* numFaces opaque records; this library never fills it */
    /* There is no count beside this array, so a reader has to look at all 16 entries. */
    uint32_t accessGroupId[BS2_MAX_ACCESS_GROUPS_PER_USER];
} BS2UserSmallBlob;

#pragma pack(pop)

/* The device callbacks get only the device id and no user pointer, so a receiver has to find its
   own state through the id and guard it with a lock. */
typedef void (*OnDeviceFound)(uint32_t deviceId);
typedef void (*OnDeviceAccepted)(uint32_t deviceId);
/* This may run before BS2_ConnectDeviceViaIP has returned the id to its caller. Bookkeeping has to
   cope with an id it does not know yet. */
typedef void (*OnDeviceConnected)(uint32_t deviceId);
typedef void (*OnDeviceDisconnected)(uint32_t deviceId);
/* The callback returns nothing; the answer goes back through BS2_VerifyUserSmall with the same
   deviceId and seq, which leaves the receiver free to look the user up on another thread. The data
   has to be copied for that. */
typedef void (*OnVerifyUser)(uint32_t deviceId, uint16_t seq, uint8_t isCard, uint8_t cardType,
                             const uint8_t *data, uint32_t dataSize);
/* Here the device has only a fingerprint template and asks whose it is. The answer goes through
   BS2_IdentifyUserSmall, again paired by deviceId and seq. */
typedef void (*OnIdentifyUser)(uint32_t deviceId, uint16_t seq, uint8_t templateFormat,
                               const uint8_t *templateData, uint32_t templateSize);
/* A receiver that queues events should store a copy of the 48-byte record, not the pointer. */
typedef void (*OnLogReceived)(uint32_t deviceId, const BS2Event *event);
typedef void (*OnReadyToScan)(uint32_t deviceId, uint32_t sequence);
typedef int (*IsAcceptableUserID)(const char *userID);

/* Context */
BS_API_EXPORT void *BS2_AllocateContext(void);
BS_API_EXPORT int BS2_Initialize(void *context);
/* Returns nothing, so a caller cannot learn of a failure here. */
BS_API_EXPORT void BS2_ReleaseContext(void *context);
BS_API_EXPORT int BS2_GetServerPort(void *context, uint16_t *port);
BS_API_EXPORT int BS2_SetServerPort(void *context, uint16_t port);
BS_API_EXPORT int BS2_SetSSLServerPort(void *context, uint16_t port);
BS_API_EXPORT int BS2_SetDebugFileLog(void *context, uint32_t level, uint32_t moduleMask,
                                      const char *folder);
BS_API_EXPORT int BS2_SetAutoConnection(void *context, int enable);
BS_API_EXPORT int BS2_SetDeviceEventListener(void *context, OnDeviceFound found,
                                             OnDeviceAccepted accepted, OnDeviceConnected connected,
                                             OnDeviceDisconnected disconnected);
BS_API_EXPORT int BS2_SetServerMatchingHandler(void *context, OnVerifyUser verify,
                                               OnIdentifyUser identify);
BS_API_EXPORT void BS2_ReleaseObject(void *object);

/* Connection */
BS_API_EXPORT int BS2_ConnectDeviceViaIP(void *context, const char *address, uint16_t port,
                                         uint32_t *deviceId);
BS_API_EXPORT int BS2_DisconnectDevice(void *context, uint32_t deviceId);
BS_API_EXPORT int BS2_GetDeviceInfo(void *context, uint32_t deviceId, BS2SimpleDeviceInfo *info);

/* Settings */
BS_API_EXPORT int BS2_GetIPConfig(void *context, uint32_t deviceId, BS2IpConfig *config);
/* Takes the whole record, as the other Set functions for settings do. Reading the current record
   first, changing a member and writing it back keeps the remaining members and the reserved bytes
   as they were. */
BS_API_EXPORT int BS2_SetIPConfig(void *context, uint32_t deviceId, const BS2IpConfig *config);
BS_API_EXPORT int BS2_GetIPConfigExt(void *context, uint32_t deviceId, BS2IpConfigExt *config);
BS_API_EXPORT int BS2_SetIPConfigExt(void *context, uint32_t deviceId,
                                     const BS2IpConfigExt *config);
BS_API_EXPORT int BS2_GetSystemConfig(void *context, uint32_t deviceId, BS2SystemConfig *config);
BS_API_EXPORT int BS2_SetSystemConfig(void *context, uint32_t deviceId,
                                      const BS2SystemConfig *config);
BS_API_EXPORT int BS2_GetDeviceTime(void *context, uint32_t deviceId, uint32_t *time);
BS_API_EXPORT int BS2_SetDeviceTime(void *context, uint32_t deviceId, uint32_t time);
BS_API_EXPORT int BS2_GetAuthConfig(void *context, uint32_t deviceId, BS2AuthConfig *config);
BS_API_EXPORT int BS2_SetAuthConfig(void *context, uint32_t deviceId, const BS2AuthConfig *config);
BS_API_EXPORT int BS2_GetCardConfig(void *context, uint32_t deviceId, BS2CardConfig *config);
BS_API_EXPORT int BS2_SetCardConfig(void *context, uint32_t deviceId, const BS2CardConfig *config);
BS_API_EXPORT int BS2_GetFingerprintConfig(void *context, uint32_t deviceId,
                                           BS2FingerprintConfig *config);
BS_API_EXPORT int BS2_SetFingerprintConfig(void *context, uint32_t deviceId,
                                           const BS2FingerprintConfig *config);
BS_API_EXPORT int BS2_GetWiegandConfig(void *context, uint32_t deviceId, BS2WiegandConfig *config);
BS_API_EXPORT int BS2_SetWiegandConfig(void *context, uint32_t deviceId,
                                       const BS2WiegandConfig *config);
BS_API_EXPORT int BS2_GetWiegandMultiConfig(void *context, uint32_t deviceId,
                                            BS2WiegandMultiConfig *config);
BS_API_EXPORT int BS2_SetWiegandMultiConfig(void *context, uint32_t deviceId,
                                            const BS2WiegandMultiConfig *config);
BS_API_EXPORT int BS2_GetStatusConfig(void *context, uint32_t deviceId, BS2StatusConfig *config);
BS_API_EXPORT int BS2_SetStatusConfig(void *context, uint32_t deviceId,
                                      const BS2StatusConfig *config);
BS_API_EXPORT int BS2_GetTriggerActionConfig(void *context, uint32_t deviceId,
                                             BS2TriggerActionConfig *config);
BS_API_EXPORT int BS2_SetTriggerActionConfig(void *context, uint32_t deviceId,
                                             const BS2TriggerActionConfig *config);

/* Doors */
BS_API_EXPORT int BS2_GetAllDoor(void *context, uint32_t deviceId, BS2Door **doors,
                                 uint32_t *count);
/* Yields an array allocated by the library, with its own count; it need not be taken to have the
   order or length of the one from BS2_GetAllDoor. */
BS_API_EXPORT int BS2_GetAllDoorStatus(void *context, uint32_t deviceId, BS2DoorStatus **statuses,
                                       uint32_t *count);
BS_API_EXPORT int BS2_SetDoor(void *context, uint32_t deviceId, const BS2Door *doors,
                              uint32_t count);
BS_API_EXPORT int BS2_UnlockDoor(void *context, uint32_t deviceId, uint8_t flag,
                                 const uint32_t *doorIds, uint32_t count);
BS_API_EXPORT int BS2_LockDoor(void *context, uint32_t deviceId, uint8_t flag,
                               const uint32_t *doorIds, uint32_t count);
BS_API_EXPORT int BS2_ReleaseDoor(void *context, uint32_t deviceId, uint8_t flag,
                                  const uint32_t *doorIds, uint32_t count);

/* Users and access; user ids travel as arrays of BS2_USER_ID_SIZE-byte texts */
BS_API_EXPORT int BS2_GetUserList(void *context, uint32_t deviceId, char **userIds, uint32_t *count,
                                  IsAcceptableUserID filter);
/* Here the caller supplies the array, with room for count records, and only the card and finger
   arrays inside each record come from the library. Release those per user, not the users array. */
BS_API_EXPORT int BS2_GetUserSmallInfos(void *context, uint32_t deviceId, const char *userIds,
                                        uint32_t count, BS2UserSmallBlob *users);
BS_API_EXPORT int BS2_EnrollUserSmall(void *context, uint32_t deviceId,
                                      const BS2UserSmallBlob *users, uint32_t count,
                                      uint8_t overwrite);
BS_API_EXPORT int BS2_RemoveUser(void *context, uint32_t deviceId, const char *userIds,
                                 uint32_t count);
BS_API_EXPORT int BS2_RemoveAllUser(void *context, uint32_t deviceId);
BS_API_EXPORT int BS2_VerifyFingerprint(void *context, uint32_t deviceId,
                                        BS2Fingerprint *fingerprint);
/* The number of records returned is found, which may be smaller than count if some ids do not
   exist; loop over found and match by id. */
BS_API_EXPORT int BS2_GetAccessGroup(void *context, uint32_t deviceId, const uint32_t *ids,
                                     uint32_t count, BS2AccessGroup **groups, uint32_t *found);
BS_API_EXPORT int BS2_SetAccessGroup(void *context, uint32_t deviceId, const BS2AccessGroup *groups,
                                     uint32_t count);
BS_API_EXPORT int BS2_RemoveAccessGroup(void *context, uint32_t deviceId, const uint32_t *ids,
                                        uint32_t count);
BS_API_EXPORT int BS2_GetAccessLevel(void *context, uint32_t deviceId, const uint32_t *ids,
                                     uint32_t count, BS2AccessLevel **levels, uint32_t *found);
BS_API_EXPORT int BS2_GetAllAccessLevel(void *context, uint32_t deviceId, BS2AccessLevel **levels,
                                        uint32_t *found);
BS_API_EXPORT int BS2_SetAccessLevel(void *context, uint32_t deviceId, const BS2AccessLevel *levels,
                                     uint32_t count);
BS_API_EXPORT int BS2_RemoveAccessLevel(void *context, uint32_t deviceId, const uint32_t *ids,
                                        uint32_t count);
BS_API_EXPORT int BS2_SetAccessSchedule(void *context, uint32_t deviceId,
                                        const BS2Schedule *schedules, uint32_t count);
BS_API_EXPORT int BS2_GetAccessSchedule(void *context, uint32_t deviceId, const uint32_t *ids,
                                        uint32_t count, BS2Schedule **schedules, uint32_t *found);
BS_API_EXPORT int BS2_RemoveAccessSchedule(void *context, uint32_t deviceId, const uint32_t *ids,
                                           uint32_t count);

/* Server matching: answer 1 accepts with the user record, -714 refuses */
BS_API_EXPORT int BS2_VerifyUserSmall(void *context, uint32_t deviceId, uint16_t seq, int answer,
                                      const BS2UserSmallBlob *user);
BS_API_EXPORT int BS2_IdentifyUserSmall(void *context, uint32_t deviceId, uint16_t seq, int answer,
                                        const BS2UserSmallBlob *user);

/* Fingerprints; the image is an array of width * height bytes */
BS_API_EXPORT int BS2_ScanFingerprintEx(void *context, uint32_t deviceId,
                                        BS2Fingerprint *fingerprint, uint32_t templateIndex,
                                        uint32_t quality, uint8_t templateFormat,
                                        OnReadyToScan ready);
/* The image is allocated by the library and needs BS2_ReleaseObject once it has been used. */
BS_API_EXPORT int BS2_GetLastFingerprintImage(void *context, uint32_t deviceId, uint8_t **image,
                                              uint32_t *width, uint32_t *height);

/* Logs */
BS_API_EXPORT int BS2_StartMonitoringLog(void *context, uint32_t deviceId, OnLogReceived callback);
BS_API_EXPORT int BS2_StopMonitoringLog(void *context, uint32_t deviceId);
/* Reads the log in pages: pass the id of the last event received as afterEventId to get the next
   one. With pages of BS2_MAX_LOG_PAGE, a backlog of 2500 events takes three calls, of 1000, 1000
   and 500. */
BS_API_EXPORT int BS2_GetLog(void *context, uint32_t deviceId, uint32_t afterEventId,
                             uint32_t amount, BS2Event **events, uint32_t *count);

/* Actions */
BS_API_EXPORT int BS2_RunAction(void *context, uint32_t deviceId, const BS2Action *action);

/* Hooks of the stand-in, for tests and benchmarks only */
BS_API_EXPORT int BS2SIM_UnreleasedObjects(void);
BS_API_EXPORT int BS2SIM_ContextAllocations(void);
/* The next count calls of the named local function (context calls) return code. */
BS_API_EXPORT void BS2SIM_FailNext(const char *function, int code, int count);
/* Each context release first waits this long; setting 0 ends the waits under way. */
BS_API_EXPORT void BS2SIM_SetReleaseDelay(uint32_t milliseconds);
/* Together with the release delay this lets a test see that a release is still under way. */
BS_API_EXPORT int BS2SIM_ReleasesRunning(void);
BS_API_EXPORT void BS2SIM_SetReconnectDelay(uint32_t milliseconds);
/* Non-zero: a connect call returns only once its connected callback has run, as the library
   may report a connection before its caller has the device's id. */
BS_API_EXPORT void BS2SIM_SetConnectedReportedFirst(int on);
/* How long a call waits for its device's answer; 0 restores the default 15000 ms. Calls
   under way follow the change: a shorter time-out ends those that have waited longer.
   TARN_BS2SIM_CALL_TIMEOUT_MS in the environment sets it for a whole process. */
BS_API_EXPORT void BS2SIM_SetCallTimeout(uint32_t milliseconds);
BS_API_EXPORT uint16_t BS2SIM_SSLServerPort(void *context);
/* Called at the start of every call to a device, in the caller's thread, with the function's
   name and the device's id, before the call goes out: a test may hold a call there until it
   is ready. NULL removes it. */
typedef void (*BS2SIM_CallHook)(const char *function, uint32_t deviceId, void *data);
BS_API_EXPORT void BS2SIM_SetCallHook(BS2SIM_CallHook hook, void *data);

#ifdef __cplusplus
}

/* The checks are for C++ only, as forms such as sizeof(BS2Door::name) do not exist in C. A C
   source that includes this header compiles without them. */
static_assert(sizeof(BS2Event) == 48, "BS2Event");
static_assert(offsetof(BS2Event, id) == 0 && offsetof(BS2Event, dateTime) == 4 &&
                  offsetof(BS2Event, deviceID) == 8 && offsetof(BS2Event, detail) == 12,
              "BS2Event head");
/* The union starts at 12 and the variant's own device id takes 4 bytes, hence 16 for the port and
   18 for the value. */
static_assert(offsetof(BS2Event, detail.ioDevice.port) == 16 &&
                  offsetof(BS2Event, detail.ioDevice.value) == 18,
              "BS2Event input");
static_assert(offsetof(BS2Event, subCode) == 44 && offsetof(BS2Event, mainCode) == 45,
              "BS2Event code");
static_assert(sizeof(BS2Door) == 2000, "BS2Door");
static_assert(offsetof(BS2Door, instantLock) == 188 &&
                  offsetof(BS2Door, unconditionalLock) == 191 &&
                  offsetof(BS2Door, dualAuthFlags) == 520,
              "BS2Door flags");
static_assert(offsetof(BS2Door, name) == 4 && sizeof(BS2Door::name) == 144, "BS2Door name");
static_assert(offsetof(BS2AuthConfig, useServerMatching) == 78 &&
                  offsetof(BS2AuthConfig, matchTimeout) == 80 &&
                  offsetof(BS2AuthConfig, authTimeout) == 81,
              "BS2AuthConfig");
static_assert(sizeof(BS2AuthConfig::authSchedule) == 11 * sizeof(uint32_t), "BS2AuthConfig modes");
static_assert(offsetof(BS2CardConfig, byteOrder) == 0 &&
                  offsetof(BS2CardConfig, useWiegandFormat) == 1,
              "BS2CardConfig");
static_assert(offsetof(BS2FingerprintConfig, templateFormat) == 4 &&
                  offsetof(BS2FingerprintConfig, scanTimeout) == 6,
              "BS2FingerprintConfig");
static_assert(offsetof(BS2WiegandConfig, formatID) == 8, "BS2WiegandConfig");
static_assert(sizeof(BS2WiegandFormat) == 4 + 4 * 32 + 4 * 32 + 4 + 4, "BS2WiegandFormat");
/* Dividing the array's size by that of one slot gives the number of slots, so this checks the
   count and not the byte size. */
static_assert(sizeof(BS2WiegandMultiConfig::formats) / sizeof(BS2WiegandSlot) == 15,
              "BS2WiegandMultiConfig slots");
static_assert(offsetof(BS2CSNCard, type) == 0 && offsetof(BS2CSNCard, size) == 1 &&
                  offsetof(BS2CSNCard, data) == 2 && sizeof(BS2CSNCard) == 34,
              "BS2CSNCard");
static_assert(sizeof(BS2Fingerprint) == 772 && offsetof(BS2Fingerprint, index) == 0 &&
                  offsetof(BS2Fingerprint, flag) == 1,
              "BS2Fingerprint");
static_assert(sizeof(BS2Action) == 32, "BS2Action");
static_assert(sizeof(BS2DailySchedule::schedule) / sizeof(BS2DaySchedule) == 90 &&
                  sizeof(BS2DaySchedule::periods) / sizeof(BS2TimePeriod) == 5 &&
                  sizeof(BS2TimePeriod) == 2 * sizeof(int16_t),
              "BS2Schedule");
static_assert(sizeof(BS2User::userID) == 32, "user id");
static_assert(sizeof(BS2UserSmallBlob::name) == 192 && sizeof(BS2AccessGroup::name) == 144 &&
                  sizeof(BS2AccessLevel::name) == 144 && sizeof(BS2Schedule::name) == 144,
              "names");
static_assert(sizeof(BS2UserSmallBlob::accessGroupId) == 16 * sizeof(uint32_t), "user groups");
static_assert(sizeof(BS2IpConfig::ipAddress) == 16 && sizeof(BS2IpConfigExt::dnsAddr) == 16,
              "IP texts");
#endif

#endif
