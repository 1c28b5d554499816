// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <QString>

// Every JSON key of the JSON-RPC messages of the system, in one place.
namespace JsonRpcKeys {

// Latin-1 decoding turns each byte into one character, so the ASCII names below come out
// unchanged. Each call builds a new QString; a caller that needs one key many times can keep the
// result.
inline QString key(const char *name)
{
    return QString::fromLatin1(name);
}

// JsonRpcChecker compares this member with jsonrpcVersion as text, so a request carrying the
// number 2.0 is turned away.
inline constexpr char jsonrpc[] = "jsonrpc";
inline constexpr char jsonrpcVersion[] = "2.0";
inline constexpr char method[] = "method";
inline constexpr char params[] = "params";
// The makers in JsonRpcMessage write a null id into an answer when they are given an undefined
// one.
inline constexpr char id[] = "id";
// An answer made by JsonRpcMessage carries either this or "error", not both. JsonRpcAnswer counts
// on "result" sorting after "id" and "jsonrpc" and spells the name out on its own, so a change
// here must be made there too.
inline constexpr char result[] = "result";
inline constexpr char error[] = "error";
// A number inside the error object; JsonRpcMessage::errorCode() reads 0 when it is missing.
inline constexpr char code[] = "code";
inline constexpr char message[] = "message";
// The Russian text of an error travels as the error's "data".
inline constexpr char data[] = "data";

// Request-side keys that the service adds to a request object.
inline constexpr char apiParam1[] = "url_param1";
inline constexpr char apiParam2[] = "url_param2";
inline constexpr char clientPeerAddress[] = "client_peer_address";
inline constexpr char serviceUuid[] = "service_uuid";
inline constexpr char apiKey[] = "api_key";

// "subscribe"
inline constexpr char subscribeMethod[] = "subscribe";
inline constexpr char event[] = "event";
inline constexpr char filter[] = "filter";
inline constexpr char objectId[] = "object_id";

// "notify"
inline constexpr char notifyMethod[] = "notify";
inline constexpr char payload[] = "payload";

// "register_session"
inline constexpr char registerSessionMethod[] = "register_session";
inline constexpr char isSessionRegistered[] = "is_session_registered";
inline constexpr char registerSessionError[] = "register_session_error";
inline constexpr char serviceId[] = "service_id";
inline constexpr char sessionId[] = "session_id";

// "save_cameras_images"
inline constexpr char saveCamerasImagesMethod[] = "save_cameras_images";
inline constexpr char camerasId[] = "cameras_id";
inline constexpr char imageSaveDate[] = "image_save_date";
inline constexpr char imageData[] = "image_data";
inline constexpr char imageFormat[] = "image_format";

// "find_client", "check_client_rule", "register_client_session", "close_client_session"
inline constexpr char findClientMethod[] = "find_client";
inline constexpr char checkClientRuleMethod[] = "check_client_rule";
inline constexpr char registerClientSessionMethod[] = "register_client_session";
inline constexpr char closeClientSessionMethod[] = "close_client_session";
inline constexpr char identityTypeId[] = "identity_type_id";
inline constexpr char identityData[] = "identity_data";
inline constexpr char cardUid[] = "card_uid";
inline constexpr char cardType[] = "card_type";
inline constexpr char templateData[] = "template_data";
inline constexpr char templateType[] = "template_type";
inline constexpr char templateQuality[] = "template_quality";
inline constexpr char clientId[] = "client_id";
inline constexpr char checkPointId[] = "check_point_id";
inline constexpr char deviceId[] = "device_id";
inline constexpr char armServiceUuid[] = "arm_service_uuid";
inline constexpr char checkRule[] = "check_rule";
// Logging masks values by the name of their key, so renaming a key that holds a secret can change
// whether its value is hidden.
inline constexpr char pinCode[] = "pin_code";
// The spelling is part of the JSON exchanged with other programs: changing it on one side alone
// would make the other miss the member. The same holds for "patromic" and "is_founded".
inline constexpr char isClientFinded[] = "is_client_finded";
inline constexpr char surname[] = "surname";
inline constexpr char name[] = "name";
inline constexpr char patromic[] = "patromic";
inline constexpr char birthdate[] = "birthdate";
inline constexpr char isHasRule[] = "is_has_rule";
inline constexpr char ruleMessage[] = "rule_message";
inline constexpr char userId[] = "user_id";

// The outside search hand-off: "take_find_info_for_external_search", "client_find_finished",
// "allowed_client_not_founded" (with "service_id" and "identity_type_id" above)
inline constexpr char hasFindInfo[] = "has_find_info";
inline constexpr char queryId[] = "query_id";
inline constexpr char serviceName[] = "service_name";
inline constexpr char isFounded[] = "is_founded";
inline constexpr char identityId[] = "identity_id";
inline constexpr char additionData[] = "addition_data";
inline constexpr char externalServiceId[] = "external_service_id";
inline constexpr char externalServiceName[] = "external_service_name";
// The member that JsonRpcBoolResponce keeps in its result; a missing one reads as false there.
inline constexpr char isOk[] = "is_ok";
// "scan_template"
inline constexpr char scanTemplateMethod[] = "scan_template";
inline constexpr char readerDeviceId[] = "reader_device_id";
inline constexpr char fingerNum[] = "finger_num";
inline constexpr char templateIndex[] = "template_index";
// Separate from the text of an error object, which JsonRpcMessage::errorText() reads from "data".
inline constexpr char errorText[] = "error_text";

} // namespace JsonRpcKeys
