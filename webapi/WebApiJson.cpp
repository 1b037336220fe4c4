#include "webapi/WebApiJson.h"

#include <json/reader.h>
#include <json/writer.h>

#include <exception>

namespace webapi {

// The documents' format is the compact writer's; its replacement builder writes other
// spacing, so the deprecated classes stay, with their warning silenced here only.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
std::string write_json(const Json::Value& value) {
    Json::FastWriter writer;
    return writer.write(value);
}

bool parse_object(const std::string& text, Json::Value& out) {
    Json::Value v;
    try {
        Json::Reader reader;
        if (!reader.parse(text, v, true) || !v.isObject())
            return false;
    } catch (const std::exception&) {
        // jsoncpp throws where it gives up on a text (its nesting limit) rather than
        // failing the parse.
        return false;
    }
    out = std::move(v);
    return true;
}
#pragma GCC diagnostic pop

const Json::Value& member(const Json::Value& object, const char* key) {
    if (!object.isObject())
        return Json::Value::nullSingleton();
    const Json::Value* m = object.find(key, key + std::char_traits<char>::length(key));
    return m ? *m : Json::Value::nullSingleton();
}

namespace {

// One typed member: absent or null leaves the zero value and succeeds; a member of
// another type fails; anything but an object fails.
template <typename T>
bool ReadMember(const Json::Value& object, const char* key, T& out, bool (Json::Value::*is)() const,
                T (Json::Value::*as)() const) {
    out = T();
    if (!object.isObject())
        return false;
    const Json::Value& m = member(object, key);
    if (m.isNull())
        return true;
    if (!(m.*is)())
        return false;
    out = (m.*as)();
    return true;
}
} // namespace

bool read_text(const Json::Value& object, const char* key, std::string& out) {
    return ReadMember<std::string>(object, key, out, &Json::Value::isString, &Json::Value::asString);
}

bool read_int(const Json::Value& object, const char* key, int& out) {
    return ReadMember<int>(object, key, out, &Json::Value::isInt, &Json::Value::asInt);
}

bool read_uint(const Json::Value& object, const char* key, unsigned& out) {
    return ReadMember<unsigned>(object, key, out, &Json::Value::isUInt, &Json::Value::asUInt);
}

bool read_bool(const Json::Value& object, const char* key, bool& out) {
    return ReadMember<bool>(object, key, out, &Json::Value::isBool, &Json::Value::asBool);
}

} // namespace webapi
