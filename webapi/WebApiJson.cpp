#include "webapi/WebApiJson.h"

#include <json/reader.h>
#include <json/writer.h>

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
    Json::Reader reader;
    Json::Value v;
    if (!reader.parse(text, v, true) || !v.isObject())
        return false;
    out = std::move(v);
    return true;
}
#pragma GCC diagnostic pop

namespace {
const Json::Value* Member(const Json::Value& object, const char* key) {
    if (!object.isObject())
        return nullptr;
    const Json::Value* m = object.find(key, key + std::char_traits<char>::length(key));
    return (m && !m->isNull()) ? m : nullptr;
}
} // namespace

bool read_text(const Json::Value& object, const char* key, std::string& out) {
    out.clear();
    if (!object.isObject())
        return false;
    const Json::Value* m = Member(object, key);
    if (!m)
        return true;
    if (!m->isString())
        return false;
    out = m->asString();
    return true;
}

bool read_int(const Json::Value& object, const char* key, int& out) {
    out = 0;
    if (!object.isObject())
        return false;
    const Json::Value* m = Member(object, key);
    if (!m)
        return true;
    if (!m->isInt())
        return false;
    out = m->asInt();
    return true;
}

bool read_uint(const Json::Value& object, const char* key, unsigned& out) {
    out = 0;
    if (!object.isObject())
        return false;
    const Json::Value* m = Member(object, key);
    if (!m)
        return true;
    if (!m->isUInt())
        return false;
    out = m->asUInt();
    return true;
}

bool read_bool(const Json::Value& object, const char* key, bool& out) {
    out = false;
    if (!object.isObject())
        return false;
    const Json::Value* m = Member(object, key);
    if (!m)
        return true;
    if (!m->isBool())
        return false;
    out = m->asBool();
    return true;
}

} // namespace webapi
