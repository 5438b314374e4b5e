// A module that lacks "GetCppModuleInterface": loading it must leave the interface null.
extern "C" __attribute__((visibility("default"))) void FreeCppModuleInterface(void** ppInterface) {
  *ppInterface = nullptr;
}
