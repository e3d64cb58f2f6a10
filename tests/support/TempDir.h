#pragma once

#include <string>
#include <string_view>

namespace testing_support {

// A fresh folder under $TMPDIR (or /tmp), removed with everything in it at the end of
// its scope.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Path() const { return path_; }
    // The path of `name` inside the folder.
    std::string File(std::string_view name) const;

  private:
    std::string path_;
};

// A copy of `program` in `reachable`, for another user to run wherever this checkout lies:
// the folder and the copy open to everyone. Under the emulator of a cross build `program` is a
// script starting the executable in it (tests/CMakeLists.txt); the executable goes beside the
// copy, where the script looks first.
std::string ReachableCopy(const TempDir& reachable, const std::string& program);

// Whole-file helpers for fixtures.
std::string ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, std::string_view bytes);

}  // namespace testing_support
