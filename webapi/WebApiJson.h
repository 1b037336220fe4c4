#pragma once
// The JSON conventions of the web API documents: requests written compact with keys
// in jsoncpp's sorted order and a line feed at the end; replies parsed leniently
// (comments allowed) and read member by member with a default for a missing member.
// Every reply and every device text that carries JSON is read here: a text the parser
// refuses or throws on (nesting beyond its limit, say) and a member of the wrong type
// make the read fail rather than throw, so a malformed reply is an unusable reply,
// never a crash.
#include <json/value.h>

#include <string>

namespace webapi {

// Compact text of `value` followed by "\n".
std::string write_json(const Json::Value& value);
// True when `text` parses to a JSON object; false for anything else, whatever the
// parser made of it.
bool parse_object(const std::string& text, Json::Value& out);

// `object[key]`, or a null value when `object` is not an object or has no such member.
const Json::Value& member(const Json::Value& object, const char* key);

// Each reads `object[key]` into `out`: a missing or null member gives the default
// (empty text, 0, false) and true; a member of another type, or an `object` that is
// not an object, gives false.
bool read_text(const Json::Value& object, const char* key, std::string& out);
bool read_int(const Json::Value& object, const char* key, int& out);
bool read_uint(const Json::Value& object, const char* key, unsigned& out);
bool read_bool(const Json::Value& object, const char* key, bool& out);

} // namespace webapi
