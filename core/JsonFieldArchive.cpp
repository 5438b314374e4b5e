/*
 * Copies single members into and out of JSON values. Writers go through Target, which makes the
 * object and the member when they are not there; readers go through Source, which only looks and
 * changes nothing. The overloads taking a value and a name wrap the value in a short-lived archive
 * and call the archive forms, so both follow the same rules.
 */
#include "core/JsonFieldArchive.h"

#include <stdexcept>

using json_spirit::wmObject;
using json_spirit::wmValue;

namespace {

// The value a named field is written to: the archive's value made an object if it is none.
wmValue* Target(JsonFieldArchive& ar, const wchar_t* name) {
  wmValue* v = ar.Value();
  if (!v) return nullptr;
  if (!name) return v;
  if (v->type() != json_spirit::obj_type) *v = wmObject();
  // The index operator adds a missing member, so the pointer leads into the tree itself and holds
  // only while that object is not replaced. Writing 1 as "a" to an archive value of 5 gives
  // {"a":1}.
  return &v->get_obj()[name];
}

// The value a named field is read from; null when there is none.
const wmValue* Source(const JsonFieldArchive& ar, const wchar_t* name) {
  const wmValue* v = ar.Value();
  if (!v || !name) return v;
  // Tested before get_obj, which throws for a value of another type.
  if (v->type() != json_spirit::obj_type) return nullptr;
  const wmObject& o = v->get_obj();
  auto it = o.find(name);
  return it == o.end() ? nullptr : &it->second;
}

}  // namespace

void AddJsonBoolField(wmValue& target, const bool* value) {
  if (value) target = wmValue(*value);
}
void AddJsonInt64Field(wmValue& target, const LONGLONG* value) {
  // The cast picks the 64-bit constructor, as LONGLONG and std::int64_t can be different types.
  if (value) target = wmValue(static_cast<std::int64_t>(*value));
}
void AddJsonIntField(wmValue& target, const int* value) {
  if (value) target = wmValue(*value);
}

bool JsonValueToString(const wmValue& value, CString& text) {
  try {
    // get_str throws for any other type before text is assigned, so a failed read keeps the
    // caller's earlier value as its default.
    const std::wstring& s = value.get_str();
    text = CString(s);
    return true;
  } catch (const std::runtime_error&) {
    return false;
  }
}

bool JsonValueToInt(const wmValue& value, int& number) {
  try {
    number = value.get_int();
    return true;
  } catch (const std::runtime_error&) {
    return false;
  }
}

void WriteJsonStringField(JsonFieldArchive& ar, const XParamField<const CString>& f) {
  // Checked before Target is called: otherwise a null member would still turn the archive's value
  // into an object and leave an empty member behind.
  if (!f.value) return;
  if (wmValue* t = Target(ar, f.name)) *t = wmValue(std::wstring(f.value->GetString(), f.value->GetLength()));
}
void WriteJsonBoolField(JsonFieldArchive& ar, const XParamField<const bool>& f) {
  if (!f.value) return;
  if (wmValue* t = Target(ar, f.name)) AddJsonBoolField(*t, f.value);
}
void WriteJsonIntField(JsonFieldArchive& ar, const XParamField<const int>& f) {
  if (!f.value) return;
  if (wmValue* t = Target(ar, f.name)) AddJsonIntField(*t, f.value);
}
void WriteJsonInt64Field(JsonFieldArchive& ar, const XParamField<const LONGLONG>& f) {
  if (!f.value) return;
  if (wmValue* t = Target(ar, f.name)) AddJsonInt64Field(*t, f.value);
}
void WriteJsonValueField(JsonFieldArchive& ar, const XParamField<const wmValue>& f) {
  if (!f.value) return;
  wmValue copy = *f.value;  // the member may be the archive's own value or part of it
  if (wmValue* t = Target(ar, f.name)) *t = std::move(copy);
}

void ReadJsonStringField(const JsonFieldArchive& ar, const XParamField<CString>& f) {
  if (!f.value) return;
  if (const wmValue* s = Source(ar, f.name)) JsonValueToString(*s, *f.value);
}
void ReadJsonIntField(const JsonFieldArchive& ar, const XParamField<int>& f) {
  if (!f.value) return;
  if (const wmValue* s = Source(ar, f.name)) JsonValueToInt(*s, *f.value);
}

void ReadJsonStringField(const wmValue& object, const wchar_t* name, CString& field) {
  // A null name does nothing here, while in the archive form it stands for the whole value.
  if (!name) return;
  // The const_cast only serves the archive's constructor; the reading path never writes through
  // the pointer.
  ReadJsonStringField(JsonFieldArchive(const_cast<wmValue*>(&object)), {name, &field});
}
void ReadJsonIntField(const wmValue& object, const wchar_t* name, int& field) {
  if (!name) return;
  ReadJsonIntField(JsonFieldArchive(const_cast<wmValue*>(&object)), {name, &field});
}
void WriteJsonStringField(wmValue& object, const wchar_t* name, const CString& value) {
  if (!name) return;
  JsonFieldArchive ar(&object);
  WriteJsonStringField(ar, {name, &value});
}
void WriteJsonBoolField(wmValue& object, const wchar_t* name, bool value) {
  if (!name) return;
  JsonFieldArchive ar(&object);
  WriteJsonBoolField(ar, {name, &value});
}
void WriteJsonIntField(wmValue& object, const wchar_t* name, int value) {
  if (!name) return;
  JsonFieldArchive ar(&object);
  WriteJsonIntField(ar, {name, &value});
}
void WriteJsonInt64Field(wmValue& object, const wchar_t* name, LONGLONG value) {
  if (!name) return;
  JsonFieldArchive ar(&object);
  WriteJsonInt64Field(ar, {name, &value});
}
