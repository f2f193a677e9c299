/*
 * Translates between property names and positions in a prepared SQL statement, for writing through
 * RowWriter and reading through RowReader. Both look a property up with findColumn(), which checks
 * its kind too. Setters and getters do not report failure to their caller: the first mistake stays
 * in error_, where the befriended ObjectDatabase can find it, and later calls carry on. On the
 * writing side, set_ records which columns a setter has claimed, and bindDefaults() fills the
 * others.
 */
#include "platform/objectdb/row.h"

#include "platform/objectdb/type_info.h"

namespace platform::objectdb {

namespace {

const char* kindName(PropertyType type) {
    switch (type) {
        case PropertyType::integer: return "an integer";
        case PropertyType::real: return "a real";
        case PropertyType::boolean: return "a boolean";
        case PropertyType::string: return "a string";
        case PropertyType::bytes: return "bytes";
        case PropertyType::link: return "a link";
        case PropertyType::list: return "a list";
    }
    return "?";
}

// Index into type.columns of the named property, or -1 with the reason in error.
int findColumn(const detail::TypeInfo& type, std::string_view property, PropertyType expected,
               std::optional<Error>& error) {
    // A name that matches with another kind ends the search, so the message can tell a wrong kind
    // from an unknown property. An error already present is kept, which leaves the first mistake
    // as the one reported.
    for (std::size_t i = 0; i < type.columns.size(); ++i) {
        const auto& column = type.columns[i];
        if (column.name != property) continue;
        if (column.type == expected) return static_cast<int>(i);
        if (!error)
            error = Error{ErrorCode::invalidValue, type.schema.name + "." + std::string(property) + " is not " +
                                                       kindName(expected)};
        return -1;
    }
    if (!error) error = Error{ErrorCode::invalidValue, type.schema.name + " has no stored property " + std::string(property)};
    return -1;
}

}  // namespace

// Marks the column only when the lookup succeeds, so a refused property still gets its default
// from bindDefaults(). Column 3 sets bit value 8. The one is widened to 64 bits before the shift,
// as a plain int could not reach the higher columns.
int RowWriter::column(std::string_view property, PropertyType expected) {
    int i = findColumn(type_, property, expected, error_);
    if (i >= 0) set_ |= std::uint64_t{1} << i;
    return i;
}

void RowWriter::setInteger(std::string_view property, std::int64_t value) {
    int i = column(property, PropertyType::integer);
    if (i < 0) return;
    // SQL parameters count from 1 while type_.columns counts from 0, hence i + 1 in each setter.
    statement_.bind(i + 1, value);
    // Remembers the key as it is bound, so that primaryKey_ matches the row; setting the property
    // again replaces both.
    if (i == type_.keyProperty) primaryKey_ = value;
}

void RowWriter::setReal(std::string_view property, double value) {
    int i = column(property, PropertyType::real);
    if (i >= 0) statement_.bind(i + 1, value);
}

void RowWriter::setBool(std::string_view property, bool value) {
    int i = column(property, PropertyType::boolean);
    // Stored as the integer 0 or 1, which RowReader::boolean() turns back by testing for non-zero.
    if (i >= 0) statement_.bind(i + 1, std::int64_t{value ? 1 : 0});
}

void RowWriter::setString(std::string_view property, std::string_view value) {
    int i = column(property, PropertyType::string);
    if (i < 0) return;
    // A null data pointer would bind SQL NULL; empty text is still text.
    statement_.bind(i + 1, value.data() ? value : std::string_view(""));
    // Copies the text, because the caller's view may not outlive this call.
    if (i == type_.keyProperty) primaryKey_ = std::string(value);
}

void RowWriter::setBytes(std::string_view property, const shared::Bytes& value) {
    int i = column(property, PropertyType::bytes);
    if (i >= 0) statement_.bindBlob(i + 1, value);
}

// The key's kind must match the target type: the text "a1" is refused where the target has integer
// keys, and the number 5 where it has text keys. On a mismatch nothing is bound, yet column() has
// already marked the property, so bindDefaults() passes it over and error_ is the only trace.
void RowWriter::setLink(std::string_view property, const std::optional<Key>& target) {
    int i = column(property, PropertyType::link);
    if (i < 0) return;
    const auto& column = type_.columns[static_cast<std::size_t>(i)];
    if (!target) {
        statement_.bindNull(i + 1);
    } else if (const auto* text = std::get_if<std::string>(&*target); text && column.targetTextKey) {
        statement_.bind(i + 1, *text);
    } else if (const auto* number = std::get_if<std::int64_t>(&*target); number && !column.targetTextKey) {
        statement_.bind(i + 1, *number);
    } else if (!error_) {
        error_ = Error{ErrorCode::invalidValue,
                       type_.schema.name + "." + std::string(property) + ": the key is of the wrong kind"};
    }
}

// Visits the columns whose bit in set_ is clear. With three columns and set_ equal to 5 (bits 0
// and 2), only column 1 gets a default, bound as parameter 2.
void RowWriter::bindDefaults() {
    for (std::size_t i = 0; i < type_.columns.size(); ++i) {
        if (set_ & (std::uint64_t{1} << i)) continue;
        int index = static_cast<int>(i) + 1;
        switch (type_.columns[i].type) {
            case PropertyType::integer:
            case PropertyType::boolean: statement_.bind(index, std::int64_t{0}); break;
            case PropertyType::real: statement_.bind(index, 0.0); break;
            case PropertyType::string: statement_.bind(index, std::string_view("")); break;
            case PropertyType::bytes: statement_.bindBlob(index, nullptr, 0); break;
            case PropertyType::link:
            case PropertyType::list: statement_.bindNull(index); break;
        }
        // A key property that was never set still needs primaryKey_ to agree with the default just
        // bound: empty text or 0.
        if (static_cast<int>(i) == type_.keyProperty) {
            if (type_.textKey) primaryKey_ = std::string();
            else primaryKey_ = std::int64_t{0};
        }
    }
}

// Entry 2 of type_.columns is read from result column 3. Since 0 is never returned, callers need
// only test for a negative value. error_ is mutable so that these const readers can record a
// failure.
int RowReader::column(std::string_view property, PropertyType expected) const {
    int i = findColumn(type_, property, expected, error_);
    return i < 0 ? -1 : i + 1;  // column 0 is the key
}

// Goes straight to result column 0 without a name lookup, so it works for hidden keys too and
// never touches error_.
Key RowReader::key() const {
    if (type_.textKey) return statement_.text(0);
    return statement_.int64(0);
}

std::int64_t RowReader::integer(std::string_view property) const {
    int c = column(property, PropertyType::integer);
    return c < 0 ? 0 : statement_.int64(c);
}

double RowReader::real(std::string_view property) const {
    int c = column(property, PropertyType::real);
    return c < 0 ? 0.0 : statement_.real(c);
}

bool RowReader::boolean(std::string_view property) const {
    int c = column(property, PropertyType::boolean);
    // The test of c comes first so that a failed lookup never reaches the statement with -1.
    return c >= 0 && statement_.int64(c) != 0;
}

std::string RowReader::string(std::string_view property) const {
    int c = column(property, PropertyType::string);
    return c < 0 ? std::string() : statement_.text(c);
}

shared::Bytes RowReader::bytes(std::string_view property) const {
    int c = column(property, PropertyType::bytes);
    return c < 0 ? shared::Bytes() : statement_.blob(c);
}

std::optional<Key> RowReader::link(std::string_view property) const {
    int c = column(property, PropertyType::link);
    std::optional<Key> target;
    // No link and a failed lookup both return an empty optional; only the failed lookup leaves an
    // error.
    if (c < 0 || statement_.isNull(c)) return target;
    // c - 1 undoes the shift made by column(), giving the index into type_.columns again. The
    // target type's key kind decides which alternative of Key is filled.
    if (type_.columns[static_cast<std::size_t>(c - 1)].targetTextKey)
        target.emplace(std::in_place_type<std::string>, statement_.text(c));
    else
        target.emplace(std::in_place_type<std::int64_t>, statement_.int64(c));
    return target;
}

// An absent link gives nullopt without an error, while a link holding an integer key gives nullopt
// and records one, unless an earlier error is already there.
std::optional<std::string> RowReader::linkText(std::string_view property) const {
    auto target = link(property);
    if (!target) return std::nullopt;
    if (const auto* text = std::get_if<std::string>(&*target)) return *text;
    if (!error_)
        error_ = Error{ErrorCode::invalidValue, type_.schema.name + "." + std::string(property) + " does not hold text keys"};
    return std::nullopt;
}

}  // namespace platform::objectdb
