/*
 * Checks a set of declared object types and turns it into a text that does not depend on
 * declaration order, and also sorts and prints the errors used across the database.
 * validateSchema() reports the first problem it meets as an Error and stops there.
 * canonicalSchemaText() repeats none of those checks, so its result is only unambiguous for a
 * schema that has passed them. The functions keep no state between calls.
 */
#include "platform/objectdb/object_schema.h"

#include <algorithm>
#include <set>

namespace platform::objectdb {

namespace {

// Accepts "item_2" but refuses "2item", "_item", an empty name and one of 65 characters. The
// ranges are spelled out so that the result does not depend on the locale.
bool isIdentifier(std::string_view name) {
    if (name.empty() || name.size() > 64 || name.front() == '_') return false;
    if (name.front() >= '0' && name.front() <= '9') return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    });
}

// These words become part of canonicalSchemaText(), so changing one changes the text of each
// schema that uses that type, and a text stored earlier no longer matches.
const char* typeName(PropertyType type) {
    switch (type) {
        case PropertyType::integer: return "integer";
        case PropertyType::real: return "real";
        case PropertyType::boolean: return "boolean";
        case PropertyType::string: return "string";
        case PropertyType::bytes: return "bytes";
        case PropertyType::link: return "link";
        case PropertyType::list: return "list";
    }
    return "?";
}

Error invalid(std::string message) { return Error{ErrorCode::invalidSchema, std::move(message)}; }

}  // namespace

bool isDamage(const Error& error) { return error.code == ErrorCode::notADatabase; }

// Built on isDamage(), so a code added there becomes replaceable here too.
bool isReplaceable(const Error& error) { return isDamage(error) || error.code == ErrorCode::schemaMismatch; }

const char* errorCodeName(ErrorCode code) {
    switch (code) {
        case ErrorCode::invalidSchema: return "invalidSchema";
        case ErrorCode::cannotOpen: return "cannotOpen";
        case ErrorCode::notADatabase: return "notADatabase";
        case ErrorCode::schemaMismatch: return "schemaMismatch";
        case ErrorCode::schemaConflict: return "schemaConflict";
        case ErrorCode::unknownType: return "unknownType";
        case ErrorCode::invalidValue: return "invalidValue";
        case ErrorCode::duplicatePrimaryKey: return "duplicatePrimaryKey";
        case ErrorCode::notFound: return "notFound";
        case ErrorCode::notInWriteTransaction: return "notInWriteTransaction";
        case ErrorCode::inWriteTransaction: return "inWriteTransaction";
        case ErrorCode::sqlite: return "sqlite";
    }
    return "unknown";
}

std::string describe(const Error& error) { return std::string(errorCodeName(error.code)) + ": " + error.message; }

// Text keys are quoted so that the text "7" and the integer 7 stay distinguishable in messages.
// Quotes inside the text are not escaped.
std::string describe(const Key& key) {
    if (const auto* text = std::get_if<std::string>(&key)) return "\"" + *text + "\"";
    return std::to_string(std::get<std::int64_t>(key));
}

// The result points into properties, so it is valid only until that vector changes or the schema
// is destroyed.
const Property* ObjectSchema::property(std::string_view propertyName) const {
    for (const auto& p : properties)
        if (p.name == propertyName) return &p;
    return nullptr;
}

std::optional<Error> validateSchema(const std::vector<ObjectSchema>& schemas) {
    if (schemas.empty()) return invalid("no object types declared");
    std::set<std::string> typeNames;
    for (const auto& type : schemas) {
        if (!isIdentifier(type.name)) return invalid("bad object type name \"" + type.name + "\"");
        if (!typeNames.insert(type.name).second) return invalid("object type " + type.name + " declared twice");
    }
    // A second pass, because a link may point at its own type or at one declared later; typeNames
    // has to be complete before a target is looked up.
    for (const auto& type : schemas) {
        std::set<std::string> names;
        std::size_t columns = 0;
        for (const auto& p : type.properties) {
            if (!isIdentifier(p.name)) return invalid(type.name + ": bad property name \"" + p.name + "\"");
            if (!names.insert(p.name).second) return invalid(type.name + "." + p.name + " declared twice");
            bool reference = p.type == PropertyType::link || p.type == PropertyType::list;
            // An empty target fails here as well, since no empty name gets into typeNames.
            if (reference && !typeNames.count(p.target))
                return invalid(type.name + "." + p.name + " points at undeclared type \"" + p.target + "\"");
            if (!reference && !p.target.empty()) return invalid(type.name + "." + p.name + " has a target but is no reference");
            if (p.type != PropertyType::list) ++columns;
        }
        // Lists are not counted; 60 other properties pass and 61 fail. RowWriter marks columns in
        // a 64-bit mask, so raising this limit has to take that width into account.
        if (columns > 60) return invalid(type.name + " has too many properties");
        if (type.primaryKey) {
            const Property* key = type.property(*type.primaryKey);
            if (!key) return invalid(type.name + ": primary key " + *type.primaryKey + " is not a property");
            // Key can hold only an integer or a text, so no other kind could be returned as an
            // object's key.
            if (key->type != PropertyType::integer && key->type != PropertyType::string)
                return invalid(type.name + ": the primary key must be an integer or string property");
        }
    }
    return std::nullopt;
}

// Sorts the property lines within each type, then the finished type blocks. A type Note with title
// (string) and id (integer, the key) gives "objectdb 1", "type Note key=id", "  id integer" and "
// title string", one per line, whichever property comes first.
std::string canonicalSchemaText(const std::vector<ObjectSchema>& schemas) {
    std::vector<std::string> types;
    for (const auto& type : schemas) {
        std::vector<std::string> props;
        for (const auto& p : type.properties) {
            std::string line = p.name + " " + typeName(p.type);
            if (!p.target.empty()) line += " " + p.target;
            props.push_back(std::move(line));
        }
        std::sort(props.begin(), props.end());
        // "_hidden" cannot clash with a declared key, because isIdentifier() refuses a leading
        // underscore.
        std::string text = "type " + type.name + " key=" + type.primaryKey.value_or("_hidden") + "\n";
        for (const auto& line : props) text += "  " + line + "\n";
        types.push_back(std::move(text));
    }
    std::sort(types.begin(), types.end());
    std::string text = "objectdb 1\n";
    for (const auto& t : types) text += t;
    return text;
}

}  // namespace platform::objectdb
