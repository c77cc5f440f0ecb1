// A fresh folder under the system's temporary directory, removed with all it holds.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

class TempDir {
public:
    TempDir() {
        // mkdtemp overwrites the trailing XXXXXX of this buffer in place, so after a successful
        // call the string itself holds the new folder's path.
        std::string pattern = (std::filesystem::temp_directory_path() / "kvxhost-test-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot create a folder from " + pattern);
        path_ = pattern;
    }
    ~TempDir() {
        // The error_code overload keeps the destructor from throwing; a folder that cannot be
        // removed is left behind silently.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    // Copies are deleted so that no two objects remove the same folder.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

    // Every name in the folder, hidden ones too, sorted.
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        // The iterator skips "." and ".." and yields names in no set order, hence the sort.
        for (const auto& entry : std::filesystem::directory_iterator(path_)) names.push_back(entry.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }

    std::string write(const std::string& name, const std::vector<uint8_t>& bytes) const {
        const std::string at = file(name);
        // Binary mode writes the bytes untranslated, replacing any file of that name.
        std::ofstream out(at, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return at;
    }

private:
    std::string path_;
};
