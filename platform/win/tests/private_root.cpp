// Linked into every test program: one run by hand (without QX_ROOT, which CTest sets) takes a fresh
// machine root of its own under $QX_TEST_TMP (or the system temp folder), removed when it ends,
// instead of writing logs and settings into the user's real root.
//
// It runs before the program's other static initialisers (the layer's start logging from theirs,
// under the root they find then) and reads nothing but the environment.
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
// Plain storage: it must outlive every destructor, as the removal runs after them.
char g_root[4096];
pid_t g_owner = 0;

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) {
  ::remove(path);
  return 0;
}

// Only the process that made the root removes it: a forked child that exits is no owner.
void RemoveRoot() {
  if (!g_root[0] || ::getpid() != g_owner) return;
  ::nftw(g_root, RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

__attribute__((constructor(101))) void TakePrivateRoot() {
  const char* set = std::getenv("QX_ROOT");
  if (set && *set) return;
  const char* base = std::getenv("QX_TEST_TMP");
  if (!base || !*base) base = std::getenv("TMPDIR");
  if (!base || !*base) base = "/tmp";
  ::mkdir(base, 0755);
  int n = std::snprintf(g_root, sizeof g_root, "%s/qxtest-root.XXXXXX", base);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof g_root || !::mkdtemp(g_root)) {
    std::fprintf(stderr, "cannot make a private machine root under %s: the test program stops here\n", base);
    std::_Exit(2);
  }
  g_owner = ::getpid();
  ::setenv("QX_ROOT", g_root, 1);
  std::atexit(RemoveRoot);
}
}  // namespace
