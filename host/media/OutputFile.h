// OutputFile: a file that appears whole or not at all. It is written under a temporary
// name in the same folder and renamed into place by commit(); destroying an uncommitted
// OutputFile removes the temporary file.
#pragma once

#include <string>

namespace kvxhost::media {

class OutputFile {
public:
    explicit OutputFile(std::string path);  // throws when the folder cannot take the file
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    const std::string& path() const { return path_; }
    const std::string& temporaryPath() const { return temporary_; }
    void commit();  // throws std::runtime_error naming the file

private:
    std::string path_;
    std::string temporary_;
    bool committed_ = false;
};

}  // namespace kvxhost::media
