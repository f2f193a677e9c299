#pragma once

#include <string_view>

#include <google/protobuf/message_lite.h>

namespace engine {

// Reads the proto3 JSON form of an item's payload message (SecretLoginPassword, SecretMetadata,
// SecretCreditCard or SecretPersonalInfo, whose fields are all singular strings) into `into`,
// replacing what it held. The text is read as the protobuf library's own JSON reader reads it,
// so that content other clients wrote as JSON opens as before:
// - the text is one object, with only white space around it, and is valid UTF-8 throughout;
// - a key names a field of the message (its JSON or schema name; any other key is refused, even
//   with a null value), quoted with " or ', or left bare;
// - a value is a string, which sets the field (the last one wins), or null, which leaves it;
// - escapes are \uXXXX (surrogates only in pairs), \b \f \n \r \t \v, and any other character
//   after a backslash, which stands for itself; a comma may follow the last entry.
// False for any other text, for a message of another type, and when the message refuses the
// result; `into` is then cleared. Copies of the values made on the way are wiped.
bool parsePayloadJson(std::string_view json, google::protobuf::MessageLite& into);

}  // namespace engine
