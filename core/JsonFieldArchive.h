// Named-field records over JSON values: the same {field name or null, member} design as the
// parameter-tree records, for records that travel to and from hosted pages and plugin services.
//
// Writing a field with a name turns an archive value that is not an object into an empty object
// first (its earlier content is lost), then sets the member. Reading never fails outward: a value
// that is no object, a missing member or a member of another type leaves the record's member.
#pragma once
#include "core/XParamHelpers.h"
#include "platform/json/json_spirit.h"

class JsonFieldArchive {
 public:
  explicit JsonFieldArchive(json_spirit::wmValue* value) : value_(value) {}
  json_spirit::wmValue* Value() const { return value_; }

 private:
  json_spirit::wmValue* value_;
};

// Replace the target by a JSON value of the member's value.
void AddJsonBoolField(json_spirit::wmValue& target, const bool* value);
void AddJsonInt64Field(json_spirit::wmValue& target, const LONGLONG* value);
void AddJsonIntField(json_spirit::wmValue& target, const int* value);

// A string value's text into text (true); any other type leaves text (false).
bool JsonValueToString(const json_spirit::wmValue& value, CString& text);
// An int value that fits 32 bits into number (true); anything else leaves number (false).
bool JsonValueToInt(const json_spirit::wmValue& value, int& number);

// Field writers and readers (a null name means the archive's value itself).
void WriteJsonStringField(JsonFieldArchive& ar, const XParamField<const CString>& f);
void WriteJsonBoolField(JsonFieldArchive& ar, const XParamField<const bool>& f);
void WriteJsonIntField(JsonFieldArchive& ar, const XParamField<const int>& f);
void WriteJsonInt64Field(JsonFieldArchive& ar, const XParamField<const LONGLONG>& f);
void WriteJsonValueField(JsonFieldArchive& ar, const XParamField<const json_spirit::wmValue>& f);
void ReadJsonStringField(const JsonFieldArchive& ar, const XParamField<CString>& f);
void ReadJsonIntField(const JsonFieldArchive& ar, const XParamField<int>& f);

// The same on a JSON value used as an object: readers take a member of an object that has it,
// writers set a member (the value becoming an object on first use).
void ReadJsonStringField(const json_spirit::wmValue& object, const wchar_t* name, CString& field);
void ReadJsonIntField(const json_spirit::wmValue& object, const wchar_t* name, int& field);
void WriteJsonStringField(json_spirit::wmValue& object, const wchar_t* name, const CString& value);
void WriteJsonBoolField(json_spirit::wmValue& object, const wchar_t* name, bool value);
void WriteJsonIntField(json_spirit::wmValue& object, const wchar_t* name, int value);
void WriteJsonInt64Field(json_spirit::wmValue& object, const wchar_t* name, LONGLONG value);
