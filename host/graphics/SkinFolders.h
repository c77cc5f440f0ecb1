// SkinFolders: the folders a host serves skin files from, and the two GUI host
// operations over them: findResourcePath (a skin name to a full path) and openFile (a
// full path to a file object the library reads).
//
// A name is resolved in each folder in the order given; the first folder that holds it
// as a regular file wins. Names are relative paths: "\" separates like "/" (skins made
// on Windows), and a name that is empty, absolute ("/x", "\x", "C:x") or that has a ".."
// component is refused with a message in the log. A name that resolves, through
// symbolic links, to a place outside every skin folder is refused too, so nothing
// outside the skin folders is ever found, opened or decoded. The path handed back is the file's
// canonical path, the same for every name that reaches the file.
//
// Resource types: "Image" and "ImageMeta" (both looked up in the same folders); any
// other type is refused. openFile takes only a canonical path inside a folder, of a
// regular file of at most maxSkinFileBytes, read whole when opened.
//
// [UI thread] The folders are fixed at construction; the operations keep no state.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "GraphicsLog.h"
#include "HostInterfaces.h"

namespace kvxhost::graphics {

constexpr int64_t maxSkinFileBytes = int64_t{64} * 1024 * 1024;

// Where loadImageFile reads an image's bytes: the skin folders below, or files a host
// holds in memory (kvxhost validate's generated skins), so that no test file need be
// written to disk.
class SkinSource {
public:
    virtual ~SkinSource() = default;
    // The whole file at path; throws std::runtime_error naming the file and what is wrong.
    virtual std::vector<uint8_t> read(const std::string& path) const = 0;
};

class SkinFolders final : public SkinSource {
public:
    // Throws std::runtime_error naming a folder that does not exist or is not a folder.
    explicit SkinFolders(const std::vector<std::string>& folders);

    const std::vector<std::string>& folders() const { return folders_; }  // canonical

    // The canonical path of name, or nullopt with the reason in *why (empty when the
    // name is fine but no folder holds it).
    std::optional<std::string> resolve(const std::string& name, const std::string& type, std::string* why) const;
    // The canonical path of path when it is a regular file inside one of the folders.
    std::optional<std::string> inside(const std::string& path) const;
    // The whole file at path (checked with inside()); throws std::runtime_error naming
    // the file and what is wrong.
    std::vector<uint8_t> read(const std::string& path) const override;

private:
    std::vector<std::string> folders_;
};

// Whether a skin name is that of a mask image ("..._mask.bmp"), which an image may lack.
bool isMaskName(const std::string& name);

// IGuiHost2::findResourcePath over the folders: writes the path into text's IString and
// answers RESULT_OK; otherwise writes nothing and answers RESULT_FAIL.
int32_t findSkinResource(const SkinFolders& skins, GraphicsLog& log, const char* name, const char* type,
                         gmpi::IMpUnknown* text) noexcept;
// IGuiHost2::openFile over the folders: a new IHostFile (one reference, the caller's)
// holding the file's bytes, or null and RESULT_FAIL. An empty path (what a library
// passes after a name did not resolve) is refused without a message.
int32_t openSkinFile(const SkinFolders& skins, GraphicsLog& log, const char* path, gmpi::IMpUnknown** out) noexcept;

}  // namespace kvxhost::graphics
