#include "app/ProgramFolder.h"

#include <unistd.h>

#include <QCoreApplication>
#include <utility>

namespace app {
namespace {

std::optional<std::string>& Override() {
    static std::optional<std::string> folder;
    return folder;
}

}  // namespace

std::string ProgramFolder() {
    if (Override()) {
        return *Override();
    }
    return QCoreApplication::applicationDirPath().toStdString();
}

void SetProgramFolderOverride(std::optional<std::string> folder) {
    Override() = std::move(folder);
}

void EnterProgramFolder() {
    const std::string folder = ProgramFolder();
    if (!folder.empty()) {
        [[maybe_unused]] const int ignored = chdir(folder.c_str());
    }
}

}  // namespace app
