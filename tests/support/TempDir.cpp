/*
 * Makes a unique folder with mkdtemp and hands out paths inside it. On destruction it opens every
 * subfolder to its owner before removing the whole tree, and ignores any errors there. The free
 * functions read, write or copy whole files, and throw when a file cannot be opened.
 */
#include "support/TempDir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

namespace testing_support {

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. mkdtemp replaces the six X's with characters of its own
    // choosing.
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/lcdwall-test-XXXXXX";
    // mkdtemp writes into its argument, so it needs a mutable, nul-terminated buffer rather than
    // the string's own storage.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed for " + pattern);
    }
    path_ = buffer.data();
}

TempDir::~TempDir() {
    std::error_code ignored;
    // Tests may leave read-only folders behind; give them back before removing.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
        // Symlinks are skipped, so no folder outside the tree gets its mode changed.
        if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ignored);
        }
    }
    // The top folder is not among the iterator's entries, so it is opened separately.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::File(std::string_view name) const {
    return path_ + "/" + std::string(name);
}

std::string ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + path);
    }
    // istreambuf_iterator reads every byte as it is, including NULs and newlines.
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFileBytes(const std::string& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) {
        throw std::runtime_error("cannot write " + path);
    }
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string ReachableCopy(const TempDir& reachable, const std::string& program) {
    namespace fs = std::filesystem;
    constexpr fs::perms kOpenToEveryone = fs::perms::owner_all | fs::perms::group_read |
                                          fs::perms::group_exec | fs::perms::others_read |
                                          fs::perms::others_exec;
    // Sets the folder's whole mode to owner rwx and group/others r-x, so another user can enter it
    // and run what lies inside.
    fs::permissions(reachable.Path(), kOpenToEveryone);
    const std::string copy = reachable.File(fs::path(program).filename().string());
    // copy_file with its default options throws if the copy already exists, so each program name
    // can be copied into a folder only once.
    fs::copy_file(program, copy);
    fs::permissions(copy, kOpenToEveryone);
    // The emulator's script names its executable in a file beside it.
    if (fs::exists(program + ".target")) {
        std::string target = ReadFileBytes(program + ".target");
        // Strips trailing newlines, so a file holding a path and a newline yields just the path.
        while (!target.empty() && target.back() == '\n') {
            target.pop_back();
        }
        fs::copy_file(target, copy + ".program");
        fs::permissions(copy + ".program", kOpenToEveryone);
    }
    return copy;
}

}  // namespace testing_support
