/*
 * Runs the layer's Windows file calls on real files and checks the result, the last error and what
 * is left on disk. The fixture makes the folder "d", in which most of the work happens. A test
 * typically prepares files with WriteAll or std::filesystem, makes the Windows call, and then
 * looks at the disk with ReadAll or std::filesystem, so that a call's own answer is not the only
 * evidence. GetLastError is read straight after the call it belongs to, because a later call may
 * change it.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <vector>

#include "platform/win/tests/test_root.h"

namespace {
using qxtest::ReadAll;
using qxtest::WriteAll;

class FilesTest : public qxtest::RootTest {
 protected:
  void SetUp() override {
    RootTest::SetUp();
    std::filesystem::create_directories(N("d"));
  }
  // Collects the names a pattern matches, in the order the search gives them, so callers can check
  // that order too. On failure the list is empty and error holds the reason; after a full search
  // error is ERROR_SUCCESS.
  std::vector<std::wstring> Find(const std::wstring& pattern, DWORD* error = nullptr) {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW(pattern.c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) {
      if (error) *error = GetLastError();
      return names;
    }
    // FindFirstFileW has already filled in the first entry, so it is stored before FindNextFileW
    // is asked for another.
    do names.push_back(fd.cFileName);
    while (FindNextFileW(h, &fd));
    // FindNextFileW answers FALSE both at the end and on a failure; only the last error tells them
    // apart, and it must be read before FindClose.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
    EXPECT_TRUE(FindClose(h));
    if (error) *error = ERROR_SUCCESS;
    return names;
  }
  std::vector<std::string> Entries(const std::string& dir) {
    std::vector<std::string> out;
    for (auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename().string());
    // directory_iterator promises no order, so the names are sorted to make comparisons stable.
    std::sort(out.begin(), out.end());
    return out;
  }
};

// Runs the five dispositions against a missing and an existing file. CREATE_ALWAYS and OPEN_ALWAYS
// succeed on an existing file and still report ERROR_ALREADY_EXISTS, so a caller can tell whether
// the file was there before.
TEST_F(FilesTest, CreateDispositions) {
  struct Case {
    DWORD disposition;
    bool exists;
    bool opens;
    // Checked on success too, since a successful open also sets the last error.
    DWORD error;
    const char* contentAfter;  // null: no file
  } cases[] = {
      {CREATE_NEW, false, true, ERROR_SUCCESS, ""},
      {CREATE_NEW, true, false, ERROR_FILE_EXISTS, "old"},
      {CREATE_ALWAYS, false, true, ERROR_SUCCESS, ""},
      {CREATE_ALWAYS, true, true, ERROR_ALREADY_EXISTS, ""},
      {OPEN_EXISTING, false, false, ERROR_FILE_NOT_FOUND, nullptr},
      {OPEN_EXISTING, true, true, ERROR_SUCCESS, "old"},
      {OPEN_ALWAYS, false, true, ERROR_SUCCESS, ""},
      {OPEN_ALWAYS, true, true, ERROR_ALREADY_EXISTS, "old"},
      {TRUNCATE_EXISTING, false, false, ERROR_FILE_NOT_FOUND, nullptr},
      {TRUNCATE_EXISTING, true, true, ERROR_SUCCESS, ""},
  };
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "disposition " << c.disposition << " exists " << c.exists);
    // A name of its own for each row, d/f0 to d/f9, so no row sees a file left by an earlier one.
    std::string name = "d/f" + std::to_string(i++);
    if (c.exists) WriteAll(N(name), "old");
    // A value no row expects: the rows with ERROR_SUCCESS pass only if CreateFileW really resets
    // the last error.
    SetLastError(12345);
    HANDLE h = CreateFileW(W(name).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, c.disposition,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_EQ(h != INVALID_HANDLE_VALUE, c.opens);
    EXPECT_EQ(GetLastError(), c.error);
    if (h != INVALID_HANDLE_VALUE) {
      EXPECT_TRUE(CloseHandle(h));
    }
    if (c.contentAfter) {
      EXPECT_EQ(ReadAll(N(name)), c.contentAfter);
    } else {
      EXPECT_FALSE(std::filesystem::exists(N(name)));
    }
  }
  // CREATE_ALWAYS creates the file but not its folder, and a missing folder is reported as a
  // missing path, not a missing file.
  EXPECT_EQ(CreateFileW(W("missing/x").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  // A folder exists but cannot be opened as a plain file, so the error is a refusal and not "not
  // found".
  EXPECT_EQ(CreateFileW(W("d").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

TEST_F(FilesTest, ReadWriteSeekAndSize) {
  // A layer path with both separators.
  std::wstring path = qx::WidePath(root) + L"/d\\data.bin";
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD n = 0;
  ASSERT_TRUE(WriteFile(h, "hello world", 11, &n, nullptr));
  EXPECT_EQ(n, 11u);
  // Starts at a non-zero value so that the check below proves the high half was written.
  DWORD high = 7;
  EXPECT_EQ(GetFileSize(h, &high), 11u);
  EXPECT_EQ(high, 0u);
  LARGE_INTEGER size;
  ASSERT_TRUE(GetFileSizeEx(h, &size));
  EXPECT_EQ(size.QuadPart, 11);
  // The write left the position at 11. Offset 6 is the "w", so the read below gets the 5 bytes of
  // "world" although the buffer holds 16.
  EXPECT_EQ(SetFilePointer(h, 6, nullptr, FILE_BEGIN), 6u);
  char buf[16] = {};
  ASSERT_TRUE(ReadFile(h, buf, sizeof buf, &n, nullptr));
  EXPECT_EQ(std::string(buf, n), "world");
  ASSERT_TRUE(ReadFile(h, buf, sizeof buf, &n, nullptr));  // at the end: success, nothing read
  EXPECT_EQ(n, 0u);
  // From the end: 11 - 5 = 6. The next move is relative to that, 6 - 2 = 4, and the last would
  // land on 4 - 20 = -16, which is refused.
  EXPECT_EQ(SetFilePointer(h, -5, nullptr, FILE_END), 6u);
  EXPECT_EQ(SetFilePointer(h, -2, nullptr, FILE_CURRENT), 4u);
  EXPECT_EQ(SetFilePointer(h, -20, nullptr, FILE_CURRENT), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NEGATIVE_SEEK));
  EXPECT_TRUE(FlushFileBuffers(h));
  EXPECT_TRUE(CloseHandle(h));
  EXPECT_FALSE(CloseHandle(h));  // a handle is never reused
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(ReadAll(N("d/data.bin")), "hello world");

  h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // The file itself is writable; the refusal comes from the access this handle was opened with.
  EXPECT_FALSE(WriteFile(h, "x", 1, &n, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  CloseHandle(h);
}

// Sharing has to agree in both directions: a new open must be allowed by the handles already
// there, and it must itself allow what they do.
TEST_F(FilesTest, ShareModesBetweenHandles) {
  WriteAll(N("d/s"), "x");
  std::wstring p = W("d/s");
  // Share mode 0 keeps everybody else out, so the next open fails although it offers to share
  // reading and writing.
  HANDLE exclusive = CreateFileW(p.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(exclusive, INVALID_HANDLE_VALUE);
  EXPECT_EQ(CreateFileW(p.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                        nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  // Deleting counts as an access too, and the open handle does not share it.
  EXPECT_FALSE(DeleteFileW(p.c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  // A CREATE_ALWAYS that is refused must not have truncated the file.
  EXPECT_EQ(CreateFileW(p.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(ReadAll(N("d/s")), "x");
  CloseHandle(exclusive);

  // Both readers share reading and so can coexist, but only r1 shares deletion. That difference
  // decides when the file can be deleted below.
  HANDLE r1 = CreateFileW(p.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0,
                          nullptr);
  HANDLE r2 = CreateFileW(p.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(r1, INVALID_HANDLE_VALUE);
  EXPECT_NE(r2, INVALID_HANDLE_VALUE);
  EXPECT_EQ(CreateFileW(p.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr),
            INVALID_HANDLE_VALUE);  // the readers do not share writing
  // r2 has to go before the deletion, because a single handle that does not share it is enough to
  // block it.
  CloseHandle(r2);
  EXPECT_TRUE(DeleteFileW(p.c_str()));  // the remaining reader shares deletion
  CloseHandle(r1);
}

TEST_F(FilesTest, ReadOnlyFilesAndFolders) {
  WriteAll(N("d/ro"), "keep");
  std::wstring p = W("d/ro");
  // The starting state, so that the check after SetFileAttributesW shows a change.
  EXPECT_EQ(GetFileAttributesW(p.c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
  ASSERT_TRUE(SetFileAttributesW(p.c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_NE(GetFileAttributesW(p.c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
  EXPECT_EQ(CreateFileW(p.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_FALSE(DeleteFileW(p.c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  WriteAll(N("d/other"), "new");
  // FALSE allows an existing target to be overwritten, so it is the read-only attribute that stops
  // this copy.
  EXPECT_FALSE(CopyFileW(W("d/other").c_str(), p.c_str(), FALSE));
  EXPECT_EQ(ReadAll(N("d/ro")), "keep");
  // Read-only blocks writing, deleting and replacing, but reading still works.
  HANDLE h = CreateFileW(p.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  // FILE_ATTRIBUTE_NORMAL clears the read-only state; without this the deletion would be refused
  // as it was above.
  ASSERT_TRUE(SetFileAttributesW(p.c_str(), FILE_ATTRIBUTE_NORMAL));
  EXPECT_TRUE(DeleteFileW(p.c_str()));

  // A folder without write permission refuses a probe file, as a read-only data folder must.
  std::filesystem::create_directories(N("locked"));
  // Only the owner's write bit is taken away, so the folder can still be entered and the failure
  // comes from creating the file.
  std::filesystem::permissions(N("locked"), std::filesystem::perms::owner_write, std::filesystem::perm_options::remove);
  EXPECT_EQ(CreateFileW(W("locked/probe").c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                        FILE_ATTRIBUTE_NORMAL, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_FALSE(std::filesystem::exists(N("locked/probe")));
  // This function returns its error code directly. It fails at "a", the first missing level, since
  // that would have to be made in the locked folder.
  EXPECT_EQ(SHCreateDirectoryExW(nullptr, W("locked/a/b").c_str(), nullptr), ERROR_ACCESS_DENIED);
}

TEST_F(FilesTest, MoveCopyDelete) {
  WriteAll(N("d/a"), "A");
  WriteAll(N("d/b"), "B");
  // Without MOVEFILE_REPLACE_EXISTING an existing target is an error. The source must survive the
  // refusal, because the next call moves it.
  EXPECT_FALSE(MoveFileW(W("d/a").c_str(), W("d/b").c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  EXPECT_TRUE(MoveFileExW(W("d/a").c_str(), W("d/b").c_str(), MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(ReadAll(N("d/b")), "A");
  EXPECT_FALSE(std::filesystem::exists(N("d/a")));
  // "d/a" was moved away above, so now the source is what is missing.
  EXPECT_FALSE(MoveFileW(W("d/a").c_str(), W("d/c").c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

  std::filesystem::create_directories(N("d/sub"));
  WriteAll(N("d/sub/f"), "F");
  EXPECT_TRUE(MoveFileW(W("d/sub").c_str(), W("d/moved").c_str()));  // folders move too
  EXPECT_EQ(ReadAll(N("d/moved/f")), "F");

  // The last argument TRUE means fail if the target exists: the first copy finds none, the second
  // is refused, and with FALSE the third overwrites it.
  EXPECT_TRUE(CopyFileW(W("d/b").c_str(), W("d/copy").c_str(), TRUE));
  EXPECT_FALSE(CopyFileW(W("d/moved/f").c_str(), W("d/copy").c_str(), TRUE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_EXISTS));
  EXPECT_TRUE(CopyFileW(W("d/moved/f").c_str(), W("d/copy").c_str(), FALSE));
  EXPECT_EQ(ReadAll(N("d/copy")), "F");
  EXPECT_FALSE(CopyFileW(W("d/nope").c_str(), W("d/copy2").c_str(), FALSE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

  // DeleteFileW is for files; an existing folder gives a refusal.
  EXPECT_FALSE(DeleteFileW(W("d/moved").c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_TRUE(DeleteFileW(W("d/copy").c_str()));
  EXPECT_FALSE(DeleteFileW(W("d/copy").c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  // The file is missing in both cases, but here its folder is missing too, which changes the error
  // from file not found to path not found.
  EXPECT_FALSE(DeleteFileW(W("nodir/copy").c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

TEST_F(FilesTest, Folders) {
  EXPECT_TRUE(CreateDirectoryW(W("d/n").c_str(), nullptr));
  EXPECT_FALSE(CreateDirectoryW(W("d/n").c_str(), nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  // CreateDirectoryW makes one level only, and "d/x" does not exist.
  EXPECT_FALSE(CreateDirectoryW(W("d/x/y").c_str(), nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  WriteAll(N("d/n/f"), "");
  // A folder is removed only when empty, and "f" is in it. The file is taken away further down so
  // that the last removal can succeed.
  EXPECT_FALSE(RemoveDirectoryW(W("d/n").c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DIR_NOT_EMPTY));
  // The path exists but names a file, which has an error code of its own.
  EXPECT_FALSE(RemoveDirectoryW(W("d/n/f").c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DIRECTORY));
  std::filesystem::remove(N("d/n/f"));
  EXPECT_TRUE(RemoveDirectoryW((W("d/n") + L"\\").c_str()));

  // The system data folder as the layer builds it: a mixed path with a trailing separator.
  std::wstring system = qx::WidePath(root) + L"/Users/Public/Documents\\DedUdiderivo\\System\\";
  // Unlike CreateDirectoryW this makes every missing level. The repeated call then reports the
  // existing folder, both as its result and as the last error.
  EXPECT_EQ(SHCreateDirectoryExW(nullptr, system.c_str(), nullptr), ERROR_SUCCESS);
  EXPECT_TRUE(std::filesystem::is_directory(N("Users/Public/Documents/DedUdiderivo/System")));
  EXPECT_EQ(SHCreateDirectoryExW(nullptr, system.c_str(), nullptr), ERROR_ALREADY_EXISTS);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  // Only full paths are accepted here; a relative one is refused as malformed.
  EXPECT_EQ(SHCreateDirectoryExW(nullptr, L"relative\\dir", nullptr), ERROR_BAD_PATHNAME);
  WriteAll(N("d/file"), "");
  // A file stands where the path needs a folder, so nothing can be made below it.
  EXPECT_EQ(SHCreateDirectoryExW(nullptr, W("d/file/sub").c_str(), nullptr), ERROR_PATH_NOT_FOUND);

  // A folder is answered with the attribute bit, not with 1, so a comparison with TRUE would fail.
  EXPECT_EQ(PathIsDirectoryW(W("d").c_str()), static_cast<BOOL>(FILE_ATTRIBUTE_DIRECTORY));
  EXPECT_FALSE(PathIsDirectoryW(W("d/file").c_str()));
  EXPECT_TRUE(PathFileExistsW(W("d/file").c_str()));
  EXPECT_TRUE(PathFileExistsW((W("d") + L"\\").c_str()));
  EXPECT_FALSE(PathFileExistsW(W("d/none").c_str()));
  // Compared as a whole, so any additional attribute, such as read-only, would fail the test.
  EXPECT_EQ(GetFileAttributesW(W("d").c_str()), static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));
  EXPECT_EQ(GetFileAttributesW(W("d/none").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  WIN32_FILE_ATTRIBUTE_DATA data;
  WriteAll(N("d/sized"), "12345");
  ASSERT_TRUE(GetFileAttributesExW(W("d/sized").c_str(), GetFileExInfoStandard, &data));
  EXPECT_EQ(data.nFileSizeLow, 5u);
  EXPECT_EQ(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
  EXPECT_EQ(GetDriveTypeW(L"/ro"), static_cast<UINT>(DRIVE_FIXED));
  EXPECT_EQ(GetDriveTypeW(L"Q:\\"), static_cast<UINT>(DRIVE_NO_ROOT_DIR));
  ULARGE_INTEGER freeBytes, total;
  // The free space depends on the disk and may be 0, so only the total is checked.
  EXPECT_TRUE(GetDiskFreeSpaceExW(wroot.c_str(), &freeBytes, &total, nullptr));
  EXPECT_GT(total.QuadPart, 0u);
}

// The expected lists fix the order as well as the matches: "." and ".." first, then names without
// regard to case, so "ab.txt" comes before "B.TXT". Case is ignored in matching too.
TEST_F(FilesTest, FindPatterns) {
  for (const char* f : {"a.txt", "B.TXT", "c.log", "noext", "ab.txt"}) WriteAll(N("d/") + f, "x");
  std::filesystem::create_directories(N("d/sub"));
  using V = std::vector<std::wstring>;
  // "*.*" also matches "noext", which has no dot, as on Windows. "?" stands for one character, so
  // "?.TXT" leaves out "ab.txt". A pattern without matches gives file not found, while a missing
  // folder gives path not found. "d/sub/" names nothing after its separator and finds nothing;
  // "d/sub/." finds the folder itself.
  struct Case {
    const char* pattern;
    V names;
    DWORD error;
  } cases[] = {
      {"d/*", {L".", L"..", L"a.txt", L"ab.txt", L"B.TXT", L"c.log", L"noext", L"sub"}, ERROR_SUCCESS},
      {"d/*.*", {L".", L"..", L"a.txt", L"ab.txt", L"B.TXT", L"c.log", L"noext", L"sub"}, ERROR_SUCCESS},
      {"d/*.txt", {L"a.txt", L"ab.txt", L"B.TXT"}, ERROR_SUCCESS},
      {"d/?.TXT", {L"a.txt", L"B.TXT"}, ERROR_SUCCESS},
      {"d/a*", {L"a.txt", L"ab.txt"}, ERROR_SUCCESS},
      {"d/*o*", {L"c.log", L"noext"}, ERROR_SUCCESS},
      {"d/zz*", {}, ERROR_FILE_NOT_FOUND},
      {"nodir/*", {}, ERROR_PATH_NOT_FOUND},
      {"d/a.txt", {L"a.txt"}, ERROR_SUCCESS},
      {"d/sub", {L"sub"}, ERROR_SUCCESS},
      {"d/sub/.", {L"."}, ERROR_SUCCESS},
      {"d/sub/", {}, ERROR_FILE_NOT_FOUND},
      {"d/missing", {}, ERROR_FILE_NOT_FOUND},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    DWORD err = 0;
    EXPECT_EQ(Find(W(c.pattern), &err), c.names);
    EXPECT_EQ(err, c.error);
  }
  WIN32_FIND_DATAW fd;
  // A name without wildcards finds the entry itself, not what is inside it, and the search data
  // describes that entry.
  HANDLE h = FindFirstFileW(W("d/sub").c_str(), &fd);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_NE(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
  FindClose(h);
  h = FindFirstFileW(W("d/a.txt").c_str(), &fd);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(fd.nFileSizeLow, 1u);
  EXPECT_EQ(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
  EXPECT_TRUE(FindClose(h));
  // The first close ended the handle, so a second one must be reported as an error.
  EXPECT_FALSE(FindClose(h));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST_F(FilesTest, AtomicWrite) {
  std::wstring p = W("d/config.xml");
  ASSERT_TRUE(qx::WriteFileAtomic(p, std::string("first")));
  EXPECT_EQ(ReadAll(N("d/config.xml")), "first");
  ::chmod(N("d/config.xml").c_str(), 0640);
  // This time the file exists, so the call has to replace it and not just create it.
  ASSERT_TRUE(qx::WriteFileAtomic(p, std::string("second, longer")));
  EXPECT_EQ(ReadAll(N("d/config.xml")), "second, longer");
  // Read again after the second write, because a replacement by a new file could have brought
  // other permissions. The mask 0777 leaves out the file type bits.
  struct stat st;
  ::stat(N("d/config.xml").c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0640u);  // the old file's permissions stay
  EXPECT_EQ(Entries(N("d")), std::vector<std::string>{"config.xml"});  // no temporary left

  // A read-only target must refuse the write and keep its old content.
  ASSERT_TRUE(SetFileAttributesW(p.c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_FALSE(qx::WriteFileAtomic(p, std::string("third")));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(ReadAll(N("d/config.xml")), "second, longer");
  EXPECT_FALSE(qx::WriteFileAtomic(W("nodir/x"), std::string("x")));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  // The failed writes must clean up as well as the successful ones.
  EXPECT_EQ(Entries(N("d")), std::vector<std::string>{"config.xml"});

  std::string bytes;
  ASSERT_TRUE(qx::ReadFileBytes(p, &bytes));
  EXPECT_EQ(bytes, "second, longer");
  EXPECT_FALSE(qx::ReadFileBytes(W("d/none"), &bytes));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  // By native path the same, a folder included: it is no file to read.
  ASSERT_TRUE(qx::ReadNativeFileBytes(N("d/config.xml"), &bytes));
  EXPECT_EQ(bytes, "second, longer");
  EXPECT_FALSE(qx::ReadNativeFileBytes(N("d"), &bytes));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  // The buffer still held the text of the read before, so this shows that a failed read empties
  // it.
  EXPECT_EQ(bytes, "");
  EXPECT_FALSE(qx::ReadNativeFileBytes(N("d/none"), &bytes));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}
}  // namespace
