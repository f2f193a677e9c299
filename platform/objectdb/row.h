#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/bytes.h"
#include "platform/objectdb/object_schema.h"

namespace platform::sqlite {
class Statement;
}

namespace platform::objectdb {

namespace detail {
struct TypeInfo;
}

// Fills the stored properties of one object while it is written. Properties that are not set
// take their defaults: 0, 0.0, false, empty text, empty bytes, no link. Setting a property that
// the type does not have, or with a value of another kind, fails the write with invalidValue.
class RowWriter {
public:
    void setInteger(std::string_view property, std::int64_t value);
    void setReal(std::string_view property, double value);
    void setBool(std::string_view property, bool value);
    void setString(std::string_view property, std::string_view value);
    void setBytes(std::string_view property, const shared::Bytes& value);
    // The target's key, or none. A link to an object that is not stored when the outermost
    // write transaction commits fails the commit.
    void setLink(std::string_view property, const std::optional<Key>& target);

private:
    friend class ObjectDatabase;
    RowWriter(sqlite::Statement& statement, const detail::TypeInfo& type) : statement_(statement), type_(type) {}
    int column(std::string_view property, PropertyType expected);
    void bindDefaults();

    sqlite::Statement& statement_;
    const detail::TypeInfo& type_;
    std::uint64_t set_ = 0;
    std::optional<Error> error_;
    std::optional<Key> primaryKey_;
};

// Reads the stored properties of one object. Reading a property that the type does not have,
// or as another kind, gives the kind's default and fails the read with invalidValue.
class RowReader {
public:
    // The object's key: its primary key, or the hidden key of a type without one.
    Key key() const;
    std::int64_t integer(std::string_view property) const;
    double real(std::string_view property) const;
    bool boolean(std::string_view property) const;
    std::string string(std::string_view property) const;
    shared::Bytes bytes(std::string_view property) const;
    std::optional<Key> link(std::string_view property) const;
    // A link whose target type has a string primary key, as its text.
    std::optional<std::string> linkText(std::string_view property) const;

private:
    friend class ObjectDatabase;
    RowReader(const sqlite::Statement& statement, const detail::TypeInfo& type) : statement_(statement), type_(type) {}
    int column(std::string_view property, PropertyType expected) const;

    const sqlite::Statement& statement_;
    const detail::TypeInfo& type_;
    mutable std::optional<Error> error_;
};

}  // namespace platform::objectdb
