// Binding the functions of a library loaded on first need (dlopen), so that it is neither mapped nor
// bound at a start that never uses it.
#pragma once
#include <dlfcn.h>

namespace qx {

// fn becomes the library's function of that name; false (fn null) when the library is null (it could
// not be loaded) or has no such symbol.
template <class F>
bool BindSymbol(void* lib, const char* name, F* fn) {
  *fn = lib ? reinterpret_cast<F>(dlsym(lib, name)) : nullptr;
  return *fn != nullptr;
}

}  // namespace qx
