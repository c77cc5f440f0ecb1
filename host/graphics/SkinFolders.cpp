/*
 * Maps skin names and paths to canonical files inside a fixed list of folders and serves their
 * bytes. The constructor canonicalises each folder once. resolve turns a relative name into a
 * canonical path by trying the folders in order. inside and read accept only a canonical regular
 * file under one of the folders. findSkinResource and openSkinFile wrap resolve and read for the
 * GUI host calls, turning each refusal or exception into RESULT_FAIL with a log line, and
 * openSkinFile hands the bytes to a reference-counted SkinFile.
 */
#include "SkinFolders.h"

#include <sys/stat.h>
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "IString.h"
#include "InterfaceIds.h"
#include "RefPtr.h"
#include "RegularFile.h"

namespace kvxhost::graphics {

namespace {

// realpath resolves symbolic links, "." and "..", and fails for a path that does not exist, so
// nullopt also means missing.
std::optional<std::string> canonical(const std::string& path) {
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) == nullptr) return std::nullopt;
    return std::string(resolved);
}

// stat follows symbolic links, so this tests what a link points at; directories and FIFOs answer
// false.
bool isRegularFile(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Both paths are canonical, so a prefix test is enough once the next character is '/':
// "/skins/ab/x" is not within "/skins/a", and a folder is not within itself. The root is
// special-cased because its name already ends in '/'.
bool within(const std::string& path, const std::string& folder) {
    if (folder == "/") return path.size() > 1 && path[0] == '/';
    return path.size() > folder.size() + 1 && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/';
}

// The name as a relative path with "/" separators, or the reason it is refused.
std::optional<std::string> relativeName(const std::string& name, std::string& why) {
    if (name.empty()) {
        why = "an empty name";
        return std::nullopt;
    }
    // Backslashes become separators before any check, so "\x" and "..\x" are refused like their
    // "/" forms.
    std::string relative = name;
    for (char& c : relative)
        if (c == '\\') c = '/';
    const bool driveLetter = relative.size() >= 2 && relative[1] == ':' &&
                             ((relative[0] >= 'A' && relative[0] <= 'Z') || (relative[0] >= 'a' && relative[0] <= 'z'));
    if (relative[0] == '/' || driveLetter) {
        why = "an absolute path";
        return std::nullopt;
    }
    // Checks every component, the last included: for "a/..", the first pass sees "a" (end 1), the
    // second sees ".." from 2 to 4 and refuses. Empty and "." components pass.
    size_t start = 0;
    while (start <= relative.size()) {
        const size_t end = std::min(relative.find('/', start), relative.size());
        if (relative.compare(start, end - start, "..") == 0 && end - start == 2) {
            why = "a path that climbs out of its folder (\"..\")";
            return std::nullopt;
        }
        start = end + 1;
    }
    return relative;
}

// A file's bytes, served to the library that opened it.
class SkinFile final : public gmpi::IHostFile {
public:
    explicit SkinFile(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}

    int32_t queryInterface(const gmpi::MpGuid& iid, void** out) noexcept override {
        if (out == nullptr) return gmpi::RESULT_FAIL;
        *out = nullptr;
        if (!(iid == gmpi::MP_IID_UNKNOWN)) return gmpi::RESULT_UNSUPPORTED;
        *out = static_cast<gmpi::IHostFile*>(this);
        ++refs_;
        return gmpi::RESULT_OK;
    }
    int32_t addRef() noexcept override { return ++refs_; }
    // The object starts with one reference, the caller's; the last release deletes it, hence the
    // private destructor.
    int32_t release() noexcept override {
        if (--refs_ > 0) return refs_;
        delete this;
        return 0;
    }
    // Reads on from where the last read ended; past the end, the rest of the buffer is
    // left as it was.
    int32_t read(void* buffer, int64_t count, int32_t) noexcept override {
        if (count < 0 || (count > 0 && buffer == nullptr)) return gmpi::RESULT_FAIL;
        // n never exceeds what is left, so position_ never passes the end. Example: 10 bytes,
        // position 8, count 5 gives n 2 and position 10; a further read copies nothing and still
        // answers RESULT_OK.
        const auto left = static_cast<int64_t>(bytes_.size() - position_);
        const size_t n = static_cast<size_t>(count < left ? count : left);
        if (n > 0) std::memcpy(buffer, bytes_.data() + position_, n);
        position_ += n;
        return gmpi::RESULT_OK;
    }
    int32_t reservedSlot4() noexcept override { return gmpi::RESULT_UNSUPPORTED; }
    int32_t getFileSize(int64_t* out) noexcept override {
        if (out == nullptr) return gmpi::RESULT_FAIL;
        *out = static_cast<int64_t>(bytes_.size());
        return gmpi::RESULT_OK;
    }

private:
    ~SkinFile() = default;
    std::vector<uint8_t> bytes_;
    size_t position_ = 0;
    int32_t refs_ = 1;
};

}  // namespace

// Folders are canonicalised once so that within() can compare plain strings; one missing or
// non-directory folder throws and no object is built.
SkinFolders::SkinFolders(const std::vector<std::string>& folders) {
    for (const std::string& folder : folders) {
        const std::optional<std::string> path = canonical(folder);
        struct stat info {};
        if (!path || ::stat(path->c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
            throw std::runtime_error(folder + ": not a skin folder (no such folder)");
        }
        folders_.push_back(*path);
    }
}

std::optional<std::string> SkinFolders::resolve(const std::string& name, const std::string& type,
                                                std::string* why) const {
    std::string reason;
    // Every return goes through finish, so *why always gets reason, which stays empty when no
    // folder held the name.
    const auto finish = [&](std::optional<std::string> found) {
        if (why != nullptr) *why = reason;
        return found;
    };
    if (type != "Image" && type != "ImageMeta") {
        reason = "the resource type \"" + type + "\" is not one this host serves (\"Image\", \"ImageMeta\")";
        return finish(std::nullopt);
    }
    const std::optional<std::string> relative = relativeName(name, reason);
    if (!relative) return finish(std::nullopt);
    for (const std::string& folder : folders_) {
        // A name missing from this folder moves on to the next. One that exists but resolves
        // outside every folder ends the search instead of trying later folders, while a link from
        // one skin folder into another is accepted.
        const std::optional<std::string> path = canonical(folder + "/" + *relative);
        if (!path || !isRegularFile(*path)) continue;
        if (std::none_of(folders_.begin(), folders_.end(), [&](const std::string& f) { return within(*path, f); })) {
            reason = "a name that leads outside the skin folders (from " + folder + ")";
            return finish(std::nullopt);
        }
        return finish(path);
    }
    return finish(std::nullopt);
}

// Takes any path, so a relative one is resolved against the current directory before it must land
// inside a folder.
std::optional<std::string> SkinFolders::inside(const std::string& path) const {
    const std::optional<std::string> real = canonical(path);
    if (!real || !isRegularFile(*real)) return std::nullopt;
    for (const std::string& folder : folders_)
        if (within(*real, folder)) return real;
    return std::nullopt;
}

std::vector<uint8_t> SkinFolders::read(const std::string& path) const {
    const std::optional<std::string> real = inside(path);
    if (!real) throw std::runtime_error(path + ": not a file in the skin folders");
    RegularFile file(*real, "skin file");
    if (file.size() > maxSkinFileBytes) {
        throw std::runtime_error(path + ": a skin file of " + std::to_string(file.size()) +
                                 " bytes, above the limit of " + std::to_string(maxSkinFileBytes));
    }
    return file.readAll();
}

bool isMaskName(const std::string& name) {
    return name.size() >= 9 && name.compare(name.size() - 9, 9, "_mask.bmp") == 0;
}

int32_t findSkinResource(const SkinFolders& skins, GraphicsLog& log, const char* name, const char* type,
                         gmpi::IMpUnknown* text) noexcept {
    try {
        if (name == nullptr || type == nullptr || text == nullptr) return gmpi::RESULT_FAIL;
        std::string why;
        const std::optional<std::string> path = skins.resolve(name, type, &why);
        // A refused name is always logged with its reason; a name merely not found is logged only
        // for a non-mask Image.
        if (!path) {
            const std::string n = name;
            if (!why.empty()) {
                log.add("skin name \"" + n + "\" refused: " + why);
            } else if (std::string(type) == "Image" && !isMaskName(n)) {  // masks and metadata files are optional
                log.add("skin image \"" + n + "\" is in none of the skin folders");
            }
            return gmpi::RESULT_FAIL;
        }
        gmpi_sdk::RefPtr<gmpi::IString> string;
        text->queryInterface(gmpi::MP_IID_STRING, string.put());
        if (!string) {
            log.add(std::string("findResourcePath for \"") + name + "\": the text object offers no IString");
            return gmpi::RESULT_FAIL;
        }
        if (path->size() > INT32_MAX) return gmpi::RESULT_FAIL;
        string->assign(path->data(), static_cast<int32_t>(path->size()));
        return gmpi::RESULT_OK;
    } catch (const std::exception& e) {
        log.add(std::string("findResourcePath: ") + e.what());
        return gmpi::RESULT_FAIL;
    }
}

// Each exception from read becomes a log line and RESULT_FAIL with *out left null; on success the
// new SkinFile's single reference is the caller's.
int32_t openSkinFile(const SkinFolders& skins, GraphicsLog& log, const char* path, gmpi::IMpUnknown** out) noexcept {
    if (out == nullptr) return gmpi::RESULT_FAIL;
    *out = nullptr;
    if (path == nullptr || *path == '\0') return gmpi::RESULT_FAIL;
    try {
        *out = new SkinFile(skins.read(path));
        return gmpi::RESULT_OK;
    } catch (const std::exception& e) {
        log.add(std::string("openFile refused: ") + e.what());
        return gmpi::RESULT_FAIL;
    }
}

}  // namespace kvxhost::graphics
