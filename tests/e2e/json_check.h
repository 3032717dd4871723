// A strict reader of JSON text (RFC 8259) for the tests that check the program's report: it
// accepts a document only when the whole text is one value, and keeps numbers as their text
// so that exact integers can be compared exactly.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct JsonValue {
    enum Kind { NUL, BOOLEAN, NUMBER, STRING, ARRAY, OBJECT } kind = NUL;
    bool boolean = false;
    std::string number; // as written
    std::wstring text;  // strings, decoded
    std::vector<JsonValue> items;
    std::vector<std::pair<std::string, JsonValue>> members;

    // The member of an object; a NUL value when there is none.
    const JsonValue& operator[](const char* key) const {
        static const JsonValue none;
        for (const auto& member : members)
            if (member.first == key)
                return member.second;
        return none;
    }
    uint64_t integer() const { return kind == NUMBER ? std::stoull(number) : 0; }
};

class JsonReader {
  public:
    // Only printable ASCII, tabs and line ends are taken outside escapes: the program promises
    // a document of ASCII bytes.
    static bool parse(const std::string& text, JsonValue* value) {
        JsonReader reader(text);
        reader.space();
        if (!reader.value(value, 0))
            return false;
        reader.space();
        return reader.at == text.size();
    }

  private:
    explicit JsonReader(const std::string& t) : text(t) {}
    static constexpr int MAX_DEPTH = 64;

    bool more() const { return at < text.size(); }
    char peek() const { return more() ? text[at] : '\0'; }
    void space() {
        while (more() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r'))
            ++at;
    }
    bool literal(const char* word) {
        const std::string w = word;
        if (text.compare(at, w.size(), w) != 0)
            return false;
        at += w.size();
        return true;
    }
    bool digits() {
        const size_t start = at;
        while (more() && peek() >= '0' && peek() <= '9')
            ++at;
        return at > start;
    }
    bool numberValue(JsonValue* v) {
        const size_t start = at;
        if (peek() == '-')
            ++at;
        if (peek() == '0')
            ++at;
        else if (!digits())
            return false;
        if (peek() == '.') {
            ++at;
            if (!digits())
                return false;
        }
        if (peek() == 'e' || peek() == 'E') {
            ++at;
            if (peek() == '+' || peek() == '-')
                ++at;
            if (!digits())
                return false;
        }
        v->kind = JsonValue::NUMBER;
        v->number = text.substr(start, at - start);
        return true;
    }
    bool hex4(uint32_t* unit) {
        if (at + 4 > text.size())
            return false;
        *unit = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = text[at++];
            const int d = c >= '0' && c <= '9'   ? c - '0'
                          : c >= 'a' && c <= 'f' ? c - 'a' + 10
                          : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                 : -1;
            if (d < 0)
                return false;
            *unit = *unit * 16 + static_cast<uint32_t>(d);
        }
        return true;
    }
    bool stringValue(std::wstring* out) {
        if (peek() != '"')
            return false;
        ++at;
        for (;;) {
            if (!more())
                return false;
            const unsigned char c = static_cast<unsigned char>(text[at++]);
            if (c == '"')
                return true;
            if (c < 0x20 || c >= 0x7F)
                return false;
            if (c != '\\') {
                out->push_back(static_cast<wchar_t>(c));
                continue;
            }
            if (!more())
                return false;
            const char e = text[at++];
            const char* plain = "\"\\/bfnrt";
            const wchar_t meant[] = L"\"\\/\b\f\n\r\t";
            bool done = false;
            for (int i = 0; plain[i]; ++i)
                if (e == plain[i]) {
                    out->push_back(meant[i]);
                    done = true;
                }
            if (done)
                continue;
            uint32_t unit = 0;
            if (e != 'u' || !hex4(&unit))
                return false;
            // A surrogate must come in a proper pair.
            if (unit >= 0xDC00 && unit <= 0xDFFF)
                return false;
            out->push_back(static_cast<wchar_t>(unit));
            if (unit >= 0xD800 && unit <= 0xDBFF) {
                uint32_t low = 0;
                if (!literal("\\u") || !hex4(&low) || low < 0xDC00 || low > 0xDFFF)
                    return false;
                out->push_back(static_cast<wchar_t>(low));
            }
        }
    }
    bool value(JsonValue* v, int depth) {
        if (depth > MAX_DEPTH)
            return false;
        const char c = peek();
        if (c == '{') {
            ++at;
            v->kind = JsonValue::OBJECT;
            space();
            if (peek() == '}') {
                ++at;
                return true;
            }
            for (;;) {
                space();
                std::wstring key;
                if (!stringValue(&key))
                    return false;
                space();
                if (peek() != ':')
                    return false;
                ++at;
                space();
                JsonValue member;
                if (!value(&member, depth + 1))
                    return false;
                v->members.emplace_back(std::string(key.begin(), key.end()), std::move(member));
                space();
                if (peek() == ',') {
                    ++at;
                    continue;
                }
                if (peek() != '}')
                    return false;
                ++at;
                return true;
            }
        }
        if (c == '[') {
            ++at;
            v->kind = JsonValue::ARRAY;
            space();
            if (peek() == ']') {
                ++at;
                return true;
            }
            for (;;) {
                space();
                JsonValue item;
                if (!value(&item, depth + 1))
                    return false;
                v->items.push_back(std::move(item));
                space();
                if (peek() == ',') {
                    ++at;
                    continue;
                }
                if (peek() != ']')
                    return false;
                ++at;
                return true;
            }
        }
        if (c == '"') {
            v->kind = JsonValue::STRING;
            return stringValue(&v->text);
        }
        if (literal("true") || literal("false")) {
            v->kind = JsonValue::BOOLEAN;
            v->boolean = text[at - 1] == 'e' && text[at - 2] == 'u';
            return true;
        }
        if (literal("null"))
            return true;
        return numberValue(v);
    }

    const std::string& text;
    size_t at = 0;
};
