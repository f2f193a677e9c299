#include "engine/secrets/cryptor/payload_json.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>
#include <optional>
#include <span>
#include <string>

#include "common/bytes.h"

namespace engine {

namespace {

// A string field of a payload message: its JSON name (the same as its schema name, since every
// name is one word) and its number on the wire.
struct StringField {
    std::string_view name;
    int number;
};

constexpr StringField kLoginPasswordFields[] = {{"login", 1}, {"password", 2}};
constexpr StringField kMetadataFields[] = {{"domain", 1}};
constexpr StringField kCreditCardFields[] = {{"id", 1}};
constexpr StringField kPersonalInfoFields[] = {{"name", 1}, {"surname", 2}, {"address", 3}};
constexpr std::size_t kMostFields = std::max({std::size(kLoginPasswordFields), std::size(kMetadataFields),
                                               std::size(kCreditCardFields), std::size(kPersonalInfoFields)});

std::span<const StringField> fieldsOf(const std::string& typeName) {
    if (typeName == "SecretLoginPassword") return kLoginPasswordFields;
    if (typeName == "SecretMetadata") return kMetadataFields;
    if (typeName == "SecretCreditCard") return kCreditCardFields;
    if (typeName == "SecretPersonalInfo") return kPersonalInfoFields;
    return {};
}

// A string whose bytes are overwritten when it goes, for values that may be passwords.
class WipedString {
public:
    WipedString() = default;
    WipedString(const WipedString&) = delete;
    WipedString& operator=(const WipedString&) = delete;
    ~WipedString() { wipe(); }

    std::string& text() { return text_; }
    void wipe() {
        shared::secureZero(text_.data(), text_.size());
        text_.clear();
    }

private:
    std::string text_;
};

// Structurally valid UTF-8: no stray continuation byte, no over-long form, no surrogate, nothing
// above U+10FFFF, no sequence cut short.
bool isValidUtf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<std::uint8_t>(text[i]);
        if (lead < 0x80) {
            ++i;
            continue;
        }
        std::size_t length = 0;
        std::uint8_t low = 0x80, high = 0xbf;  // the range of the second byte
        if (lead >= 0xc2 && lead <= 0xdf) {
            length = 2;
        } else if (lead >= 0xe0 && lead <= 0xef) {
            length = 3;
            if (lead == 0xe0) low = 0xa0;
            if (lead == 0xed) high = 0x9f;
        } else if (lead >= 0xf0 && lead <= 0xf4) {
            length = 4;
            if (lead == 0xf0) low = 0x90;
            if (lead == 0xf4) high = 0x8f;
        } else {
            return false;
        }
        if (text.size() - i < length) return false;
        const auto second = static_cast<std::uint8_t>(text[i + 1]);
        if (second < low || second > high) return false;
        for (std::size_t k = 2; k < length; ++k) {
            const auto next = static_cast<std::uint8_t>(text[i + k]);
            if (next < 0x80 || next > 0xbf) return false;
        }
        i += length;
    }
    return true;
}

void appendUtf8(std::string& out, std::uint32_t code) {
    if (code < 0x80) {
        out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
        out.push_back(static_cast<char>(0xc0 | (code >> 6)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3f)));
    } else if (code < 0x10000) {
        out.push_back(static_cast<char>(0xe0 | (code >> 12)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3f)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3f)));
    } else {
        out.push_back(static_cast<char>(0xf0 | (code >> 18)));
        out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3f)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3f)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3f)));
    }
}

void appendVarint(std::string& out, std::size_t value) {
    while (value >= 0x80) {
        out.push_back(static_cast<char>(0x80 | (value & 0x7f)));
        value >>= 7;
    }
    out.push_back(static_cast<char>(value));
}

// Steps through the text of one JSON object whose values are strings or null.
class ObjectReader {
public:
    explicit ObjectReader(std::string_view text) : rest_(text) {}

    bool atEnd() const { return rest_.empty(); }

    void skipSpace() {
        while (!rest_.empty() && isSpace(rest_.front())) rest_.remove_prefix(1);
    }

    // Takes `c` when it comes next.
    bool take(char c) {
        if (rest_.empty() || rest_.front() != c) return false;
        rest_.remove_prefix(1);
        return true;
    }

    bool takeNull() {
        if (!rest_.starts_with("null")) return false;
        rest_.remove_prefix(4);
        return true;
    }

    bool atQuote() const { return !rest_.empty() && (rest_.front() == '"' || rest_.front() == '\''); }

    // A quoted string, or a bare key of letters, digits, '_' and '$' that does not start with a
    // digit.
    bool readKey(std::string& out) {
        if (atQuote()) return readString(out);
        if (rest_.empty() || !isKeyStart(rest_.front())) return false;
        std::size_t length = 1;
        while (length < rest_.size() && (isKeyStart(rest_[length]) || isDigit(rest_[length]))) ++length;
        out.assign(rest_.substr(0, length));
        rest_.remove_prefix(length);
        return true;
    }

    // A string in the quote it opens with, its escapes resolved, appended to `out`.
    bool readString(std::string& out) {
        const char quote = rest_.front();
        rest_.remove_prefix(1);
        while (!rest_.empty()) {
            const char c = rest_.front();
            if (c == quote) {
                rest_.remove_prefix(1);
                return true;
            }
            if (c != '\\') {
                out.push_back(c);
                rest_.remove_prefix(1);
                continue;
            }
            if (rest_.size() < 2) return false;
            const char escaped = rest_[1];
            if (escaped == 'u') {
                if (!readUnicodeEscape(out)) return false;
                continue;
            }
            switch (escaped) {
                case 'b': out.push_back('\b'); break;
                case 'f': out.push_back('\f'); break;
                case 'n': out.push_back('\n'); break;
                case 'r': out.push_back('\r'); break;
                case 't': out.push_back('\t'); break;
                case 'v': out.push_back('\v'); break;
                default: out.push_back(escaped); break;
            }
            rest_.remove_prefix(2);
        }
        return false;
    }

private:
    static bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
    static bool isDigit(char c) { return c >= '0' && c <= '9'; }
    static bool isKeyStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$'; }

    static int hexValue(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    // The four hexadecimal digits of a "\uXXXX" at the start of `at`.
    static std::optional<std::uint32_t> escapedUnit(std::string_view at) {
        if (at.size() < 6 || at[0] != '\\' || at[1] != 'u') return std::nullopt;
        std::uint32_t unit = 0;
        for (std::size_t i = 2; i < 6; ++i) {
            const int digit = hexValue(at[i]);
            if (digit < 0) return std::nullopt;
            unit = (unit << 4) | static_cast<std::uint32_t>(digit);
        }
        return unit;
    }

    bool readUnicodeEscape(std::string& out) {
        auto unit = escapedUnit(rest_);
        if (!unit) return false;
        std::uint32_t code = *unit;
        std::size_t used = 6;
        if (code >= 0xd800 && code <= 0xdbff) {
            auto low = escapedUnit(rest_.substr(6));
            if (!low || *low < 0xdc00 || *low > 0xdfff) return false;
            code = 0x10000 + (((code & 0x3ff) << 10) | (*low & 0x3ff));
            used = 12;
        } else if (code >= 0xdc00 && code <= 0xdfff) {
            return false;
        }
        appendUtf8(out, code);
        rest_.remove_prefix(used);
        return true;
    }

    std::string_view rest_;
};

// Reads the object into one value per field; false on anything the grammar above refuses.
bool readObject(std::string_view json, std::span<const StringField> fields, std::array<WipedString, kMostFields>& values) {
    ObjectReader reader(json);
    reader.skipSpace();
    if (!reader.take('{')) return false;
    reader.skipSpace();
    if (!reader.take('}')) {
        WipedString key, value;
        for (;;) {
            key.wipe();
            if (!reader.readKey(key.text())) return false;
            std::size_t field = 0;
            while (field < fields.size() && fields[field].name != key.text()) ++field;
            if (field == fields.size()) return false;
            reader.skipSpace();
            if (!reader.take(':')) return false;
            reader.skipSpace();
            if (reader.atQuote()) {
                value.wipe();
                value.text().reserve(json.size());  // never moved while it grows, so no copy is left unwiped
                if (!reader.readString(value.text())) return false;
                values[field].text().swap(value.text());
            } else if (!reader.takeNull()) {
                return false;
            }
            reader.skipSpace();
            if (reader.take('}')) break;
            if (!reader.take(',')) return false;
            reader.skipSpace();
            if (reader.take('}')) break;
        }
    }
    reader.skipSpace();
    return reader.atEnd();
}

}  // namespace

bool parsePayloadJson(std::string_view json, google::protobuf::MessageLite& into) {
    into.Clear();
    const auto fields = fieldsOf(into.GetTypeName());
    if (fields.empty() || !isValidUtf8(json)) return false;
    std::array<WipedString, kMostFields> values;
    if (!readObject(json, fields, values)) return false;

    // The values in the message's wire form, read back by the message itself; the strings are
    // valid UTF-8, as proto3 requires, since the text was and escapes give only whole characters.
    WipedString wire;
    wire.text().reserve(json.size() + 8 * fields.size());
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const std::string& text = values[i].text();
        if (text.empty()) continue;
        wire.text().push_back(static_cast<char>((fields[i].number << 3) | 2));
        appendVarint(wire.text(), text.size());
        wire.text().append(text);
    }
    if (into.ParseFromString(wire.text())) return true;
    into.Clear();
    return false;
}

}  // namespace engine
